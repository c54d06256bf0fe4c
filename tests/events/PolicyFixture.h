#pragma once

// A machine of the test's own for the decision policy: XDG folders and drive C: in temporary folders,
// the registry in memory, a permission table and a quarantine on it, a driver that knows the test's
// processes and objects and records every verdict, a host that knows threads and modules and records
// what it was told to end or suspend, a real rule manager over a driver that records what is pushed,
// the event context over all of them, and an alert sink that keeps what it is handed.

#include "anomaly/MailMonitor.h"
#include "driver/DeviceControl.h"
#include "driver/ProcessPath.h"
#include "driver/Response.h"
#include "driver/TextField.h"
#include "events/DSManager.h"
#include "events/EventContext.h"
#include "inspection/PermissionStore.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "logging/ServiceNames.h"
#include "platform/DriveMap.h"
#include "platform/MachineEnvironment.h"
#include "platform/Registry.h"
#include "platform/Wow64.h"
#include "rules/Manager.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hv::test {

inline constexpr int64_t kNow = 1'700'000'000;
inline constexpr uint32_t kAllowToken = 0xA110;
inline constexpr uint32_t kDenyToken = 0xDE70;
inline constexpr char kOwnWindowsPath[] = "C:\\Program Files\\Halvane\\HV6.exe";

struct Verdict {
    uint32_t code;
    uint32_t pid;
    uint32_t answer;
    bool operator==(const Verdict&) const = default;
};

// Knows a parent and an image path per PID, like the driver's 0x22205C and 0x222060, and the names of
// the objects the test gives (0x222074).
class FakeDevice : public DeviceControl {
public:
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t, int) override {
        ReplyFrame reply;
        switch (code) {
        case ioctl::GetParentPid: {
            const auto found = parents.find(readU32(input, 0));
            if (found == parents.end())
                return ReplyFrame{FrameStatus::Failed, {}};
            appendU32(reply.output, found->second);
            break;
        }
        case ioctl::GetProcessPath: {
            const auto found = paths.find(readU32(input, 0));
            if (found == paths.end())
                return ReplyFrame{FrameStatus::Failed, {}};
            reply.output.resize(kPathFieldSize);
            writeTextField(reply.output, found->second);
            break;
        }
        case ioctl::GetObjectName: {
            const auto found = names.find(readU32(input, 0));
            if (found == names.end())
                return ReplyFrame{FrameStatus::Failed, {}};
            reply.output.resize(kPathFieldSize);
            writeTextField(reply.output, found->second);
            break;
        }
        case ioctl::ProcessVerdict:
        case ioctl::ProcessStartVerdict:
            verdicts.push_back({code, readU32(input, 0), readU32(input, 4)});
            break;
        default:
            break;
        }
        return reply;
    }

    // A process with its image path, started by `parent` (0: none known).
    void process(uint32_t pid, const std::string& path, uint32_t parent = 0) {
        paths[pid] = path;
        if (parent != 0)
            parents[pid] = parent;
    }

    std::map<uint32_t, uint32_t> parents;
    std::map<uint32_t, std::string> paths;
    std::map<uint32_t, std::string> names;
    std::vector<Verdict> verdicts;
};

// Records the control codes and bytes of every push and the e-mail switch.
class TableDriver : public DeviceControl {
public:
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t, int) override {
        codes.push_back(code);
        inputs.emplace_back(input.begin(), input.end());
        ReplyFrame reply;
        if (code == ioctl::SetBlockMail)
            blockMail = readU32(input, 0);
        if (code == ioctl::GetFilterMode)
            appendU32(reply.output, 2);
        return reply;
    }
    size_t count(uint32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }

    std::vector<uint32_t> codes;
    std::vector<std::vector<uint8_t>> inputs;
    uint32_t blockMail = 99;
};

// Named apart from the rule tests' FakeHost: both headers meet in the application tests' binary.
class PolicyHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override { return std::vector<HostProcess>{}; }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return std::vector<HostEndpoint>{}; }
    std::optional<std::vector<HostRoute>> routes() override { return std::vector<HostRoute>{}; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t pid) override {
        terminated.push_back(pid);
        return terminateWorks;
    }
    bool suspendProcess(uint32_t pid) override {
        suspended.push_back(pid);
        return suspendWorks;
    }
    // Which process a thread belongs to, and which file a module handle names.
    std::optional<uint32_t> threadOwner(uint32_t threadId) override {
        const auto found = owners.find(threadId);
        return found == owners.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }
    std::string moduleFileName(uint32_t pid, uint64_t handle) override {
        const auto found = modules.find({pid, handle});
        return found == modules.end() ? std::string{} : found->second;
    }
    bool terminateWorks = true;
    bool suspendWorks = true;
    std::vector<uint32_t> terminated;
    std::vector<uint32_t> suspended;
    std::map<uint32_t, uint32_t> owners;
    std::map<std::pair<uint32_t, uint64_t>, std::string> modules;
};

class RecordingSink : public ProcessAlertSink {
public:
    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override {
        shown.push_back(std::move(details));
    }
    std::unique_ptr<ProcessAlertItem> queueProcessAlert(AlertQueue queue,
                                                        std::unique_ptr<ProcessAlertItem> item) override {
        if (refuseItems)
            return item;
        queues.push_back(queue);
        queued.push_back(std::move(item));
        return nullptr;
    }

    bool refuseItems = false;
    std::vector<std::unique_ptr<ProcessDetails>> shown;
    std::vector<AlertQueue> queues;
    std::vector<std::unique_ptr<ProcessAlertItem>> queued;
};

struct Fold {
    const CPerfCheck* check;
    uint32_t pid;
};

// Everything one decision needs, built fresh for each object.
class PolicyWorld {
public:
    PolicyWorld()
        : m_reg(makeMemoryRegistry()), m_settings([] { return kNow; }), m_manager(*m_reg, m_driver, m_host),
          m_mail(m_manager.Settings(), m_files.file("mail")) {
        resetDriveMap();
        resetMachineEnvironment();
        setWow64ForTesting(false);
        // No application training unless a test starts it.
        m_settings.m_quarantineTrainingFrom = 0;
        for (const char* name : {"services.exe", "svchost.exe", "lsass.exe", "csrss.exe", "winlogon.exe",
                                 "msiexec.exe", "wuauclt.exe"})
            putFile(std::string("Windows/system32/") + name);
        m_ownHost = std::filesystem::path(m_xdg.driveC()) / "Program Files/Halvane/HV6.exe";
        putFile("Program Files/Halvane/HV6.exe");
        m_quarantine = std::make_unique<CQuarantine>(*m_reg, m_settings);
        m_quarantine->ReloadQuarantine();
        PermissionSources sources;
        sources.iniPath = m_files.file("dhv.ini"); // absent: no defaults
        sources.ownPath = kOwnWindowsPath;
        m_table = std::make_unique<CPermissionTable>(*m_reg, m_device, std::move(sources));
        m_table->CreatePermissionBlock();
        m_context = std::make_unique<EventContext>(EventContext{
            .reg = *m_reg,
            .device = m_device,
            .host = m_host,
            .paths = m_paths,
            .settings = m_settings,
            .manager = m_manager,
            .quarantine = *m_quarantine,
            .mail = m_mail,
            .publishers = m_verifier,
            .serviceNames = m_serviceNames,
            .permissions = m_table.get(),
            .ownExecutable = m_ownHost.string(),
            .windowsDirectory = "C:\\Windows",
            .traceHook = [this](std::string_view line) { m_trace.emplace_back(line); },
            .rebuildPerfChecks = [this] { ++m_perfRebuilds; },
            .foldPerfSamples =
                [this](const CPerfCheck* check, uint32_t pid) {
                    m_folds.push_back({check, pid});
                },
        });
        m_policy = makePolicy(m_table.get());
    }
    virtual ~PolicyWorld() {
        setWow64ForTesting(false);
        resetMachineEnvironment();
        resetDriveMap();
    }

    // A policy over the world's context, or over a copy of it with another permission table.
    std::unique_ptr<CDSManager> makePolicy(CPermissionTable* table) {
        EventContext* context = m_context.get();
        if (table != m_context->permissions) {
            context = m_otherContexts.emplace_back(std::make_unique<EventContext>(*m_context)).get();
            context->permissions = table;
        }
        auto policy = std::make_unique<CDSManager>(*context);
        policy->SetAlertSink(&m_sink);
        return policy;
    }

    // Writes a file on drive C: ("Windows/system32/x.exe") and returns its Windows path.
    std::string putFile(const std::string& relative) const {
        const std::filesystem::path path = std::filesystem::path(m_xdg.driveC()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "MZ";
        std::string windows = "C:\\" + relative;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return windows;
    }

    static ProcessActivity operation(uint32_t type, uint32_t pid, const std::string& path) {
        ProcessActivity activity(type);
        activity.setPid(pid);
        activity.setThreadId(0);
        activity.setPath(path);
        return activity;
    }

    // A process start as the dispatcher builds it: the parent's path, the started path three times and
    // the started PID.
    static ProcessActivity processStart(uint32_t pid, const std::string& parentPath,
                                        const std::string& newPath, uint32_t newPid,
                                        int32_t actionOnBlock = kNothingOnBlock) {
        ProcessActivity activity = operation(kProcessStartType, pid, parentPath);
        activity.setActionOnBlock(actionOnBlock);
        for (int i = 0; i < 3; ++i)
            activity.appendText(newPath);
        activity.appendU32(newPid);
        return activity;
    }

    std::unique_ptr<Response> responseFor(const ProcessActivity& activity) {
        if (activity.type() == kProcessStartType) {
            // The verdict on a process start names the started process, whose PID follows the texts.
            size_t offset = 0;
            for (int i = 0; i < 3; ++i)
                offset += activity.parameterText(offset).value_or("").size() + 1;
            return std::make_unique<InformExecResponse>(m_device, activity.parameterU32(offset).value_or(0));
        }
        return std::make_unique<DriverResponse>(m_device, kAllowToken, kDenyToken, activity.pid());
    }

    std::unique_ptr<ProcessDetails> details(const ProcessActivity& activity) {
        return std::make_unique<ProcessDetails>(activity, "message", responseFor(activity));
    }

    std::optional<uint8_t> permission(const std::string& path, uint32_t category) const {
        const auto index = m_table->FindPermissionEntry(path);
        if (!index)
            return std::nullopt;
        return m_table->Block()->monitorValues(*index)[category];
    }

    std::optional<uint8_t> execFlag(const std::string& path) const {
        const auto index = m_table->FindExecEntry(path);
        if (!index)
            return std::nullopt;
        return m_table->Block()->execFlag(*index);
    }

    bool hasValue(const std::string& key, const std::string& name) {
        RegValue value;
        return m_reg->queryValue(RegRoot::CurrentUser, key, name, value) == RegStatus::Ok;
    }

    void startTraining() { m_settings.m_quarantineTrainingFrom = kNow; }

    ScopedXdg m_xdg;
    TempDir m_files;
    std::unique_ptr<Registry> m_reg;
    AppSettings m_settings;
    FakeDevice m_device;
    PolicyHost m_host;
    TableDriver m_driver;
    CHVManager m_manager;
    CMailMonitor m_mail;
    ServiceNames m_serviceNames;
    ProcessPathResolver m_paths{&m_device, &m_host, "C:\\Windows", [](const std::string& p) { return p; }};
    PublisherVerifier m_verifier{TrustConfig{m_files.file("roots"), m_files.file("catalogs"), false}};
    std::filesystem::path m_ownHost;
    std::unique_ptr<CQuarantine> m_quarantine;
    std::unique_ptr<CPermissionTable> m_table;
    RecordingSink m_sink;
    std::vector<std::string> m_trace;
    int m_perfRebuilds = 0;
    std::vector<Fold> m_folds;
    std::unique_ptr<EventContext> m_context;
    std::vector<std::unique_ptr<EventContext>> m_otherContexts;
    std::unique_ptr<CDSManager> m_policy;
};

class PolicyMachine : public ::testing::Test, public PolicyWorld {};

} // namespace hv::test
