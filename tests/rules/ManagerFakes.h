/*
 * Lets the rule manager run with no real driver or network behind it. FakeDriver answers control
 * codes from public fields: a table or switch that is set lands in a field, and reads of the mode,
 * sites and process paths are served from fields too. FakeHost returns the routes and names a test
 * has put in. A test fills the fields, calls the manager, and then inspects what the fields hold.
 */
#pragma once

// A driver and a machine of the test's own for the rule manager: the driver keeps what it was sent
// and notes the filter mode it was in whenever a table arrived.

#include "driver/DeviceControl.h"
#include "driver/TextField.h"
#include "platform/HostServices.h"

#include <map>
#include <string>
#include <vector>

namespace hv::test {

class FakeDriver : public DeviceControl {
public:
    // A code without a case still gets a reply, with empty output, and is logged like the rest.
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t, int) override {
        codes.push_back(code);
        ReplyFrame reply;
        switch (code) {
        case ioctl::SetFilterMode:
            mode = readU32(input, 0);
            break;
        case ioctl::GetFilterMode:
            // Makes just the reading fail; setting the mode goes on working, so a test can see
            // which mode is given back.
            if (modeReadFails)
                return ReplyFrame{FrameStatus::Failed, {}};
            appendU32(reply.output, mode);
            break;
        case ioctl::SetRuleTable:
            rules.assign(input.begin(), input.end());
            modesAtTables.push_back(mode);
            break;
        case ioctl::SetAppTable:
            apps.assign(input.begin(), input.end());
            modesAtTables.push_back(mode);
            break;
        case ioctl::SetSiteTable:
            sites.assign(input.begin(), input.end());
            // Each table is kept, not just the last, because clearing and filling arrive as
            // separate calls.
            siteTables.push_back(sites);
            modesAtTables.push_back(mode);
            break;
        case ioctl::GetSiteCount:
            // Derived from the byte length, so the count and the table that is read back agree.
            appendU32(reply.output, uint32_t(sites.size() / kSiteEntrySize));
            break;
        case ioctl::GetSiteTable:
            reply.output = sites;
            break;
        case ioctl::SetParents:
            parents.clear();
            // Takes whole fields of fixed size; a shorter remainder at the end is ignored.
            for (size_t at = 0; at + kPathFieldSize <= input.size(); at += kPathFieldSize)
                parents.push_back(readTextField(input.subspan(at, kPathFieldSize)));
            modesAtTables.push_back(mode);
            break;
        case ioctl::SetBlockMail:
            blockMail = readU32(input, 0);
            break;
        case ioctl::SetBlockAllExcept:
            blockAllExcept = readU32(input, 0);
            break;
        case ioctl::GetProcessPath: {
            const auto found = processPaths.find(readU32(input, 0));
            if (found == processPaths.end())
                return ReplyFrame{FrameStatus::Failed, {}};
            // The answer is a zero-filled field with the path at its start, so a path in
            // processPaths must be shorter than kPathFieldSize.
            reply.output.assign(kPathFieldSize, 0);
            std::copy(found->second.begin(), found->second.end(), reply.output.begin());
            break;
        }
        default:
            break;
        }
        return reply;
    }

    size_t count(uint32_t code) const { return size_t(std::count(codes.begin(), codes.end(), code)); }

    uint32_t mode = 2;
    bool modeReadFails = false;
    std::vector<uint32_t> codes;
    std::vector<uint32_t> modesAtTables;
    std::vector<uint8_t> rules, apps, sites;
    std::vector<std::vector<uint8_t>> siteTables;
    std::vector<std::string> parents;
    // 99 is neither off nor on, which tells a switch that was sent as 0 from one that was not
    // sent.
    uint32_t blockMail = 99, blockAllExcept = 99;
    std::map<uint32_t, std::string> processPaths;
};

class FakeHost : public HostServices {
public:
    // An empty list, not nullopt: the query worked and found nothing.
    std::optional<std::vector<HostProcess>> processes() override { return std::vector<HostProcess>{}; }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return std::vector<HostEndpoint>{}; }
    std::optional<std::vector<HostRoute>> routes() override { return routeTable; }
    std::vector<uint32_t> resolveName(const std::string& name) override {
        const auto found = names.find(name);
        return found == names.end() ? std::vector<uint32_t>{} : found->second;
    }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }

    std::vector<HostRoute> routeTable;
    std::map<std::string, std::vector<uint32_t>> names;
};

} // namespace hv::test
