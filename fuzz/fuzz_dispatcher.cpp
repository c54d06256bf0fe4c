// One dispatcher step for any 48-byte record: the process-operation handler (with the decision
// policy, permission table, quarantine, log database and alerts behind it) and the network handler,
// over a device and a host that answer every question with nothing, a failure or garbage taken from
// the input. Bytes after the first 48 drive those answers; a shorter input is padded with zeros.

#include "anomaly/MailMonitor.h"
#include "driver/DeviceControl.h"
#include "driver/NotificationRecord.h"
#include "driver/ProcessPath.h"
#include "events/AlertCenter.h"
#include "events/DSManager.h"
#include "events/Dispatcher.h"
#include "events/EventAlerts.h"
#include "events/EventContext.h"
#include "events/HeadlessAlertViews.h"
#include "events/NetworkEvents.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "logging/LogDatabase.h"
#include "logging/ServiceNames.h"
#include "platform/HostServices.h"
#include "platform/Registry.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "settings/HeadlessAnswer.h"
#include "trust/Publishers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

namespace {

// The answers of the device and the host, read from the input's tail one question at a time.
class AnswerSource {
public:
    // The span only views the fuzzer's buffer, so it has to be set anew for each input before
    // anything asks a question.
    void reset(std::span<const uint8_t> bytes) {
        m_bytes = bytes;
        m_position = 0;
    }
    bool empty() const { return m_position >= m_bytes.size(); }
    // Once the tail is used up every further byte is 0, which fixes the remaining answers: the
    // device gives no reply, the process list and thread owner are missing, texts are empty, and
    // terminating or suspending succeeds.
    uint8_t byte() { return empty() ? 0 : m_bytes[m_position++]; }
    // Stops at the end of the tail instead of padding, so a huge count costs no more memory than
    // the input has bytes.
    std::vector<uint8_t> take(size_t count) {
        std::vector<uint8_t> out;
        while (out.size() < count && !empty())
            out.push_back(byte());
        return out;
    }
    // The first byte is the most significant, and a tail that ends early fills the low bytes with
    // zeros: 01 02 and then nothing gives 0x01020000.
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_position = 0;
};

// Ignores the code, the input and the descriptor of a call: one byte from the tail picks the kind
// of reply, so a selector of 7 (7 % 4 = 3) gives the full-capacity case.
class GarbageDevice : public hv::DeviceControl {
public:
    explicit GarbageDevice(AnswerSource& source) : m_source(source) {}
    std::optional<hv::ReplyFrame> call(uint32_t, std::span<const uint8_t>, uint32_t capacity, int) override {
        switch (m_source.byte() % 4) {
        case 0:
            return std::nullopt;
        case 1:
            return hv::ReplyFrame{hv::FrameStatus::Failed, {}};
        case 2:
            // A length byte of 5 asks for ten bytes. The result, up to 510 bytes, takes no notice
            // of capacity, so callers meet replies both shorter and longer than they asked for.
            return hv::ReplyFrame{hv::FrameStatus::Ok, m_source.take(m_source.byte() * 2u)};
        default:
            // A reply of exactly the requested size, unless the tail ends first, gets garbage past
            // length checks and into the decoding behind them.
            return hv::ReplyFrame{hv::FrameStatus::Ok, m_source.take(capacity)};
        }
    }

private:
    AnswerSource& m_source;
};

// Draws on the same AnswerSource as the device, so the order in which the code under test asks its
// questions decides which bytes answer which one.
class GarbageHost : public hv::HostServices {
public:
    explicit GarbageHost(AnswerSource& source) : m_source(source) {}
    std::optional<std::vector<hv::HostProcess>> processes() override {
        if (m_source.byte() % 2 == 0)
            return std::nullopt;
        // Up to three processes with arbitrary IDs: they may repeat, or name themselves or each
        // other as parent, so a walk up the parents can meet a loop.
        std::vector<hv::HostProcess> list(m_source.byte() % 4);
        for (hv::HostProcess& process : list) {
            process.pid = m_source.u32();
            process.parentPid = m_source.u32();
            process.imagePath = text();
        }
        return list;
    }
    std::optional<std::vector<hv::HostEndpoint>> endpoints() override {
        // Endpoints, routes and resolved addresses are always empty and use no bytes, which leaves
        // the tail to the other answers.
        return std::vector<hv::HostEndpoint>{};
    }
    std::optional<std::vector<hv::HostRoute>> routes() override { return std::vector<hv::HostRoute>{}; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t) override { return m_source.byte() % 2 == 0; }
    bool suspendProcess(uint32_t) override { return m_source.byte() % 2 == 0; }
    std::optional<uint32_t> threadOwner(uint32_t) override {
        if (m_source.byte() % 2 == 0)
            return std::nullopt;
        return m_source.u32();
    }
    std::string moduleFileName(uint32_t, uint64_t) override { return text(); }

private:
    // One length byte, then up to 255 bytes of any value, zeros and invalid encodings included: 3
    // followed by a, b, c gives "abc".
    std::string text() {
        const std::vector<uint8_t> bytes = m_source.take(m_source.byte());
        return std::string(bytes.begin(), bytes.end());
    }
    AnswerSource& m_source;
};

// Runs once, from World's constructor. It also redirects the environment, so it has to run before
// anything that looks up these folders.
std::string makeScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the generated name over the X characters in
    // this string, so afterwards the pattern is the folder's real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-fuzz-dispatcher-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    // atexit takes a plain function, so the lambda can capture nothing and needs a static to find
    // the path. The string is made before the handler is registered and is therefore destroyed
    // only after the handler has run.
    static std::string removeAtExit = pattern;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    // The last argument of setenv replaces values the session already has, so lookups through
    // these variables end in the scratch folder and not in the user's own files.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        setenv(name, pattern.c_str(), 1);
    setenv("HALVANE_DRIVE_C", (pattern + "/drive_c").c_str(), 1);
    return pattern;
}

// Everything a dispatcher step works with, made once for the run.
struct World {
    World()
        : folder(makeScratchFolder()), reg(hv::makeMemoryRegistry()), device(answers), host(answers),
          paths(&device, &host, "C:\\Windows", [](const std::string& p) { return p; }),
          verifier(hv::TrustConfig{folder + "/roots", folder + "/catalogs", false}),
          quarantine(*reg, settings), permissions(*reg, device, permissionSources()),
          manager(*reg, device, host), mail(managerSettings, folder + "/"), context(makeContext()),
          policy(context), center(context, policy, views), network(context),
          dispatcher(context, policy, [this](const hv::NotificationRecord& r) { network.Handle(r); }) {
        settings.m_log = 1;
        settings.m_procFrom = 1;
        quarantine.ReloadQuarantine();
        permissions.CreatePermissionBlock();
        log.open(folder + "/hvlog.db");
        // The policy and the alert center need each other: the center is constructed with the
        // policy, so the policy and the context can be given the center only now that it exists.
        views.attach(center);
        policy.SetAlertSink(&center);
        context.alerts = &center;
    }

    // Called while World is still being constructed, so it may use only members declared before
    // permissions; folder is one.
    hv::PermissionSources permissionSources() {
        hv::PermissionSources sources;
        sources.iniPath = folder + "/dhv.ini"; // absent: no defaults
        sources.ownPath = "C:\\Program Files\\Halvane\\HV6.exe";
        return sources;
    }

    // The context mostly holds references and pointers into this World, which therefore must stay
    // where it is. alerts is left out because the center is itself made from this context; the
    // constructor sets it.
    hv::EventContext makeContext() {
        return hv::EventContext{.reg = *reg,
                                .device = device,
                                .host = host,
                                .paths = paths,
                                .settings = settings,
                                .manager = manager,
                                .quarantine = quarantine,
                                .mail = mail,
                                .publishers = verifier,
                                .serviceNames = serviceNames,
                                .permissions = &permissions,
                                .log = &log,
                                .ownExecutable = folder + "/HV6.exe",
                                .windowsDirectory = "C:\\Windows",
                                .traceHook = [](std::string_view) {}};
    }

    // Members are constructed in the order declared here, whatever the constructor's list says.
    // folder comes first because making it sets the environment, answers precedes the device and
    // host that refer to it, and context follows the services it points to and precedes the
    // policy, center, network handler and dispatcher made from it.
    std::string folder;
    AnswerSource answers;
    std::unique_ptr<hv::Registry> reg;
    GarbageDevice device;
    GarbageHost host;
    hv::ProcessPathResolver paths;
    hv::AppSettings settings;
    hv::ManagerSettings managerSettings;
    hv::PublisherVerifier verifier;
    hv::CQuarantine quarantine;
    hv::CPermissionTable permissions;
    hv::CHVManager manager;
    hv::CMailMonitor mail;
    hv::ServiceNames serviceNames;
    hv::LogDatabase log;
    hv::EventContext context;
    hv::CDSManager policy;
    // Every alert is answered the moment it is shown, as the headless controller answers it.
    hv::HeadlessAlertViews views{hv::HeadlessAnswer::Default};
    hv::AlertCenter center;
    hv::CNetworkEventHandler network;
    hv::CEventDispatcher dispatcher;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Nothing is reset between inputs except the answers, so what earlier records left in the
    // registry, the log or the policy's memory can affect a later one. World is never destroyed;
    // the exit handler removes its folder.
    static World* world = new World; // kept for the whole run, like the controller's own services
    std::array<uint8_t, hv::kNotificationSize> bytes{};
    const size_t head = size < bytes.size() ? size : bytes.size();
    std::copy(data, data + head, bytes.begin());
    // With 50 input bytes the record takes 48 and two are left for answers; with 10 the record
    // ends in 38 zeros and there is no tail at all.
    world->answers.reset(std::span(data + head, size - head));
    const auto record = hv::NotificationRecord::decode(bytes);
    // Any 48 bytes must decode to a record, so a refusal is itself a finding, and the trap makes
    // the fuzzer report it as a crash.
    if (!record)
        __builtin_trap();
    world->dispatcher.Dispatch(*record);
    // The answer memory only grows with new PIDs; the main window empties it now and then.
    if (world->policy.LocalAllow().Size() > 4096)
        world->policy.LocalAllow().Clear();
    return 0;
}
