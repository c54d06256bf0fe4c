// sim/SCENARIOS.md is all a user has to write a scenario from, so its examples must be what the
// parser accepts: every block fenced as "scn" is parsed, and together the blocks show every machine
// statement and every kind of event.

#include "sim/Scenario.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace hv::sim {
namespace {

const std::string kPage = std::string(HV_SOURCE_DIR) + "/sim/SCENARIOS.md";

struct ExampleBlock {
    int firstLine = 0; // the page's line number of the block's first line
    std::string text;
};

// The blocks fenced as "```scn" ... "```".
std::vector<ExampleBlock> scenarioBlocks(const std::string& page) {
    std::vector<ExampleBlock> blocks;
    std::istringstream in(page);
    std::string line;
    int number = 0;
    ExampleBlock* open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (open && line.rfind("```", 0) == 0) {
            open = nullptr;
        } else if (open) {
            open->text += line + "\n";
        } else if (line == "```scn") {
            blocks.push_back({number + 1, {}});
            open = &blocks.back();
        }
    }
    EXPECT_EQ(open, nullptr) << "a block is not closed";
    return blocks;
}

TEST(ScenarioPage, EveryExampleParsesAndEveryStatementAndEventHasOne) {
    std::ifstream file(kPage, std::ios::binary);
    ASSERT_TRUE(file) << kPage;
    std::ostringstream page;
    page << file.rdbuf();
    const std::vector<ExampleBlock> blocks = scenarioBlocks(page.str());
    ASSERT_FALSE(blocks.empty());

    bool process = false, route = false, endpoint = false, host = false, fileLine = false, thread = false,
         module = false;
    std::set<size_t> eventKinds;
    for (const ExampleBlock& block : blocks) {
        // Blank lines in front keep the reported line numbers those of the page.
        const ScenarioParseResult r =
            parseScenario(std::string(size_t(block.firstLine - 1), '\n') + block.text, "sim/SCENARIOS.md");
        for (const std::string& error : r.errors)
            ADD_FAILURE() << error;
        const Scenario& s = r.scenario;
        EXPECT_FALSE(s.processes.empty() && s.routes.empty() && s.endpoints.empty() && s.hosts.empty() &&
                     s.files.empty() && s.threads.empty() && s.modules.empty() && s.timeline.empty())
            << "the block at line " << block.firstLine << " holds no statement";
        process = process || !s.processes.empty();
        route = route || !s.routes.empty();
        endpoint = endpoint || !s.endpoints.empty();
        host = host || !s.hosts.empty();
        fileLine = fileLine || !s.files.empty();
        thread = thread || !s.threads.empty();
        module = module || !s.modules.empty();
        for (const TimedEvent& e : s.timeline)
            eventKinds.insert(e.event.index());
    }
    EXPECT_TRUE(process && route && endpoint && host && fileLine && thread && module)
        << "a machine statement has no example";
    EXPECT_EQ(eventKinds.size(), std::variant_size_v<Event>) << "an event has no example";
}

} // namespace
} // namespace hv::sim
