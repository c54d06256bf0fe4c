/*
 * Checks how raw image paths are normalised and how a resolver turns a PID into such a path. The
 * path tests call free functions with a fake short-to-long converter, so they do not depend on the
 * files of the machine. The resolver test puts a fake driver and a fake process table behind the
 * real interfaces. A PID goes to the driver first, an empty answer falls through to the host
 * table, and a path from either source is normalised before it is returned.
 */
#include "driver/ProcessPath.h"

#include "driver/DeviceControl.h"
#include "platform/HostServices.h"

#include <gtest/gtest.h>
#include <map>

namespace hv {
namespace {

// Knows one short path; for other input it returns an empty string, which makes normaliseImagePath
// keep the path it already had, as the GONE~1 case expects.
std::string fakeLongPath(const std::string& path) {
    if (path == "C:\\PROGRA~1\\App\\APP~1.EXE")
        return "C:\\Program Files\\App\\application.exe";
    return ""; // no such file: the conversion fails
}

TEST(ImagePath, IsCleanedUpTheSameWayEverywhere) {
    struct Case {
        std::string raw;
        std::string windowsDirectory;
        std::string expected;
    };
    const Case cases[] = {
        {"\\??\\C:\\Windows\\system32\\svchost.exe", "C:\\Windows", "C:\\Windows\\system32\\svchost.exe"},
        {"\\\\?\\C:\\x.exe", "C:\\Windows", "C:\\x.exe"},
        {"\\SystemRoot\\System32\\smss.exe", "C:\\Windows", "C:\\Windows\\System32\\smss.exe"},
        {"\\systemroot\\a.exe", "D:\\WINNT\\", "D:\\WINNT\\a.exe"},
        {"\\??\\\\systemroot\\a.exe", "C:\\Windows", "C:\\Windows\\a.exe"}, // prefix, then the system root
        {"C:\\PROGRA~1\\App\\APP~1.EXE", "C:\\Windows", "C:\\Program Files\\App\\application.exe"},
        {"C:\\GONE~1\\x.exe", "C:\\Windows", "C:\\GONE~1\\x.exe"}, // long form unknown: kept
        {"C:\\sub\\systemroot\\a.exe", "C:\\Windows", "C:\\sub\\systemroot\\a.exe"}, // only a leading one
        {"\\systemrootx\\a.exe", "C:\\Windows", "\\systemrootx\\a.exe"},
        {"", "C:\\Windows", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normaliseImagePath(c.raw, c.windowsDirectory, fakeLongPath), c.expected) << c.raw;
}

TEST(ImagePath, DisplayNameIsTheLastComponent) {
    EXPECT_EQ(displayName("C:\\Windows\\explorer.exe"), "explorer.exe");
    EXPECT_EQ(displayName("System"), "System");
    EXPECT_EQ(displayName("C:\\dir\\"), "");
    EXPECT_EQ(displayName(""), "");
}

class PathDevice : public DeviceControl {
public:
    // An unknown PID still gets an Ok reply, but with a zero-filled path field, so the resolver
    // sees an empty path instead of a failed call and goes on to the host. The copy has no length
    // check: a test path must fit into kPathFieldSize.
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t, int) override {
        ++calls;
        auto found = paths.find(readU32(input, 0));
        ReplyFrame reply{FrameStatus::Ok, std::vector<uint8_t>(kPathFieldSize)};
        if (found != paths.end())
            std::copy(found->second.begin(), found->second.end(), reply.output.begin());
        return reply;
    }
    std::map<uint32_t, std::string> paths;
    int calls = 0;
};

class TableHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override { return table; }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return std::nullopt; }
    std::optional<std::vector<HostRoute>> routes() override { return std::nullopt; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }
    std::optional<std::vector<HostProcess>> table;
};

TEST(ProcessPathResolver, AsksTheDriverFirstThenTheHost) {
    PathDevice device;
    device.paths = {{100, "\\??\\C:\\driver.exe"}};
    TableHost host;
    // PID 100 is in both sources with different paths, so the result shows which one wins. PID 200
    // is known to the host alone, and 300 to neither.
    host.table =
        std::vector<HostProcess>{{100, 4, "C:\\host100.exe", 0, 1}, {200, 4, "\\SystemRoot\\h.exe", 0, 1}};
    ProcessPathResolver resolver(&device, &host, "C:\\Windows", fakeLongPath);

    EXPECT_EQ(resolver.imagePath(100), "C:\\driver.exe");
    EXPECT_EQ(resolver.imagePath(200), "C:\\Windows\\h.exe");
    EXPECT_EQ(resolver.imagePath(300), "");
    int before = device.calls;
    EXPECT_EQ(resolver.imagePath(0), "");
    EXPECT_EQ(device.calls, before) << "PID 0 is not asked about";

    host.table.reset(); // the host cannot be asked
    EXPECT_EQ(resolver.imagePath(200), "");
    // Both sources and the converter may be null; the lookup then ends in an empty path.
    ProcessPathResolver hostOnly(nullptr, nullptr, "C:\\Windows", nullptr);
    EXPECT_EQ(hostOnly.imagePath(100), "");
}

} // namespace
} // namespace hv
