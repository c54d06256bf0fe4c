// The default-rule and service-name files installed with the program must read cleanly: every line
// means what its author meant, and every section imports.

#include "DefaultRulesMachine.h"
#include "logging/ServiceNames.h"
#include "platform/IniFile.h"
#include "rules/DefaultRules.h"
#include "rules/PortPresets.h"
#include "rules/RuleDefinition.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace hv {
namespace {

// Read from the source tree, so these checks cover the files as they are kept there. The installed
// copy of the rules has a test of its own below.
const std::string kShippedDefaults = std::string(HV_SOURCE_DIR) + "/resources/dhv.ini";
const std::string kShippedNames = std::string(HV_SOURCE_DIR) + "/resources/hvnames.ini";

constexpr std::string_view kProcessMonitor = "Process Monitor";

// The definition a record is written back as, in the order the shipped file spells its letters.
std::string definitionText(const StoredRule& r) {
    // A TCP rule that allows outbound traffic at all levels builds up as "6 A ", "O", " 1024-65535
    // 80-80 ", "LMH". The blanks must match the shipped file exactly, because the result is
    // compared as text.
    std::string text = std::to_string(r.protocol) + ((r.flags & RF_ALLOW) ? " A " : " D ");
    text += std::string((r.flags & RF_INBOUND) ? "I" : "") + ((r.flags & RF_OUTBOUND) ? "O" : "");
    char fields[64];
    if (r.protocol == kProtocolTcp || r.protocol == kProtocolUdp) {
        std::snprintf(fields, sizeof fields, " %u-%u %u-%u ", r.localPortLow, r.localPortHigh,
                      r.remotePortLow, r.remotePortHigh);
        text += fields;
    } else if (r.protocol == kProtocolIcmp) {
        std::snprintf(fields, sizeof fields, " %X ", r.icmpTypes);
        text += fields;
    } else {
        // Other protocols have neither ports nor types, so one blank parts the direction from the
        // levels, as in "47 A O LMH".
        text += " ";
    }
    text += std::string((r.flags & RF_LEVEL_LOW) ? "L" : "") + ((r.flags & RF_LEVEL_MEDIUM) ? "M" : "") +
            ((r.flags & RF_LEVEL_HIGH) ? "H" : "");
    return text;
}

struct SectionCounts {
    size_t rules = 0;
    // Stays empty when the section has no parent line, which is different from 0 for a denied
    // parent.
    std::optional<uint32_t> parent;
};

// Checks every line of a section and counts what it holds.
SectionCounts checkSection(const IniFile& ini, const std::string& section) {
    SectionCounts counts;
    for (const std::string& line : ini.sectionLines(section)) {
        SCOPED_TRACE("[" + section + "] " + line);
        if (line == "Parent Allowed" || line == "Parent Denied") {
            EXPECT_NE(section, kSystemSection) << "the system services are never a parent";
            counts.parent = line == "Parent Allowed" ? 1u : 0u;
            continue;
        }
        // This test must come before the rule parser, since a process monitor line has no '=' and
        // is not a rule. Its value is 20 characters, each 0, 1 or -, after any blanks that follow
        // the words.
        if (line.starts_with(kProcessMonitor)) {
            EXPECT_EQ(line.find('='), std::string::npos);
            const std::string values = line.substr(line.find_first_not_of(' ', kProcessMonitor.size()));
            EXPECT_EQ(values.size(), 20u);
            EXPECT_EQ(values.find_first_not_of("01-"), std::string::npos);
            continue;
        }
        const auto rule = parseRuleLine(line);
        EXPECT_TRUE(rule) << "neither a parent, process monitor nor rule line";
        // EXPECT_TRUE lets the test go on after a failure, so the empty result must be skipped
        // before it is dereferenced.
        if (!rule)
            continue;
        EXPECT_FALSE(rule->name.empty());
        // A rule without a direction is compiled into no driver group, so a line lacking both
        // letters would have no effect.
        EXPECT_NE(rule->flags & (RF_INBOUND | RF_OUTBOUND), 0u);
        EXPECT_NE(rule->flags & (RF_LEVEL_LOW | RF_LEVEL_MEDIUM | RF_LEVEL_HIGH), 0u);
        EXPECT_LE(rule->localPortLow, rule->localPortHigh);
        EXPECT_LE(rule->remotePortLow, rule->remotePortHigh);
        // Writing the rule back and comparing it with the text after '=' catches a field that was
        // misread but still lies in a valid range, such as a swapped port pair or a lost level
        // letter.
        EXPECT_EQ(definitionText(*rule), line.substr(line.find('=') + 1)) << "every field must be read";
        if (section != kSystemSection) {
            EXPECT_TRUE(rule->protocol == kProtocolTcp || rule->protocol == kProtocolUdp)
                << "ICMP and other protocols belong to the system services";
        }
        ++counts.rules;
    }
    return counts;
}

class ShippedDefaultRulesTest : public test::DefaultRulesMachine {};

TEST_F(ShippedDefaultRulesTest, EveryLineReadsAndEverySectionImports) {
    const IniFile ini = IniFile::load(kShippedDefaults);
    const std::vector<std::string> sections = ini.sectionNames();
    ASSERT_FALSE(sections.empty());
    ASSERT_EQ(sections.front(), kSystemSection);

    // A machine that has every program the file names.
    for (const std::string& section : sections) {
        // The system section stands for no program, so it gets no file.
        if (section != kSystemSection)
            putFile("Windows/system32/" + section);
    }
    ParentDecisions parents;
    // The empty section argument imports all sections in one call, which the loop below relies on
    // when it looks up each of them.
    ASSERT_TRUE(ImportDefaultRules(reg(), parents, kImportRules | kImportParents, {}, kShippedDefaults));

    size_t parentLines = 0;
    for (const std::string& section : sections) {
        const SectionCounts counts = checkSection(ini, section);
        // Rules of the system section are stored under the empty value name, those of a program
        // under its full path. The count of stored records must equal the lines counted straight
        // from the file, so a rule lost on import shows up here.
        const std::string valueName = section == kSystemSection ? "" : "C:\\Windows\\system32\\" + section;
        EXPECT_EQ(appRules(valueName).size(), counts.rules) << section;
        if (counts.parent) {
            ++parentLines;
            EXPECT_EQ(parents[parentKey(valueName)], *counts.parent) << section;
        }
    }
    EXPECT_EQ(parents.size(), parentLines);
    // Decisions are written to the registry as well as to the map. With the WOW64 flag off each
    // parent line gives one value; with it on, one line can give two.
    EXPECT_EQ(valueNames(kAppsParentKey).size(), parentLines);
}

TEST_F(ShippedDefaultRulesTest, InstalledCopyBesideTheExecutableImports) {
    ParentDecisions parents;
    // No path is given, so the import picks its own default file. Its rule count is compared with
    // the copy in the source tree, which fails if the two have drifted apart.
    ASSERT_TRUE(ImportDefaultRules(reg(), parents, kImportRules, kSystemSection));
    EXPECT_EQ(appRules("").size(),
              checkSection(IniFile::load(kShippedDefaults), std::string(kSystemSection)).rules);
}

TEST(ShippedServiceNamesTest, EveryLineReadsAndAgreesWithThePresets) {
    const std::vector<std::string> lines = IniFile::load(kShippedNames).sectionLines("services");
    ASSERT_FALSE(lines.empty());
    std::set<std::string> ports;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), kServiceLineLimit);
        const size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos);
        const std::string port = line.substr(0, eq);
        EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_TRUE(parseServicePort(port));
        // The name after '=' must not be empty.
        EXPECT_LT(eq + 1, line.size());
        EXPECT_TRUE(ports.insert(port).second) << "port listed twice";
    }

    ServiceNames names;
    names.load(kShippedNames);
    // Equal sizes show that loading dropped no line and merged no two ports.
    EXPECT_EQ(names.size(), lines.size());
    EXPECT_EQ(names.name(25), "smtp");
    EXPECT_EQ(names.name(80), "www");
    // A single-port preset "N (name)" shows the same name as the port's service name.
    for (const PortPreset& preset : portPresets()) {
        const std::string display(preset.display);
        const size_t open = display.find(" (");
        const std::string number = display.substr(0, open);
        // Skips presets whose text before the bracket is not a plain number, such as a range. This
        // also keeps std::stoi below from seeing anything but digits.
        if (number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // For a display of "80 (www)", open is 2, so the name starts at 4 and has 8 - 2 - 3 = 3
        // characters: the 3 covers the blank and both brackets.
        EXPECT_EQ(names.name(static_cast<uint16_t>(std::stoi(number))),
                  display.substr(open + 2, display.size() - open - 3))
            << display;
    }
}

} // namespace
} // namespace hv
