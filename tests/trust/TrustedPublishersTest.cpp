// The trusted set, the trusted-application test and the texts alerts show.

#include "platform/Registry.h"
#include "settings/BuiltinPublishers.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"
#include "trust/TrustFixture.h"

#include <gtest/gtest.h>

namespace hv::test {
namespace {

TEST(PublisherText, SuffixFollowsTheResult) {
    struct Case {
        uint32_t result;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {kPublisherNoSignature, "Contoso (no signature)", "Publisher: Contoso (no signature)"},
        {kPublisherNotVerified, "Contoso (not verified)", "Publisher: Contoso (not verified)"},
        {kPublisherVerified, "Contoso", "Publisher: Contoso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(publisherText("Contoso", c.result), c.text);
        EXPECT_EQ(publisherLine("Contoso", c.result), c.line);
    }
}

// The clock is fixed at 1000, so saving and loading don't depend on the real time.
TEST(AddTrustedPublisher, SetSemanticsAndASavedListThatReadsBack) {
    AppSettings settings([] { return int64_t{1000}; });
    settings.m_publishers = builtinPublisherSet();
    const size_t builtin = settings.m_publishers.size();
    // The return value means that the name is in the set afterwards, not that it was added; the
    // size tells the two apart.
    EXPECT_TRUE(AddTrustedPublisher(settings, "Symantec Corporation")); // already there
    EXPECT_EQ(settings.m_publishers.size(), builtin);
    EXPECT_TRUE(AddTrustedPublisher(settings, "symantec corporation")); // case makes a new name
    EXPECT_EQ(settings.m_publishers.size(), builtin + 1);
    // An empty name would end the stored list early and lose every name after it.
    EXPECT_FALSE(AddTrustedPublisher(settings, ""));
    EXPECT_EQ(settings.m_publishers.count(""), 0u);

    auto reg = makeMemoryRegistry();
    ASSERT_TRUE(settings.save(*reg));
    // Loads into a second settings object, so the comparison sees what went through the registry
    // and not what was left in memory.
    AppSettings loaded([] { return int64_t{1000}; });
    loaded.load(*reg);
    EXPECT_EQ(loaded.m_publishers, settings.m_publishers);
}

class TrustedApplication : public TrustFixture {};

// Trust takes a verified signature whose signer name is in the set, or a path that is the program
// itself.
TEST_F(TrustedApplication, VerifiedAndListedOrTheProgramItself) {
    HV_NEED_SIGNING_KIT();
    // The three files claim the same company in their version resource, so the different answers
    // come from the signatures and the trusted names alone.
    const std::string trustedFile = writeProgram("trusted.exe", "Halvane Test Software");
    ASSERT_TRUE(signProgram(trustedFile, kit().trusted()));
    const std::string rogueFile = writeProgram("rogue.exe", "Halvane Test Software");
    ASSERT_TRUE(signProgram(rogueFile, kit().rogue()));
    const std::string plainFile = writeProgram("plain.exe", "Halvane Test Software");
    // This program is unsigned and is tested with an empty trusted set, so only the match with the
    // own path can make it trusted.
    const std::string ownHost = hostPath(writeProgram("own.exe", "Nobody"));

    struct Case {
        const char* what;
        std::string path;
        std::set<std::string> trusted;
        bool expected;
    };
    // Names must match in exact case, while the own program's Windows path may differ in case. The
    // company of an unsigned file doesn't count even when it is listed, since anyone can write a
    // version resource.
    const Case cases[] = {
        {"verified and listed", trustedFile, {"Halvane Test Publisher"}, true},
        {"verified, not listed", trustedFile, builtinPublisherSet(), false},
        {"verified, listed in another case", trustedFile, {"HALVANE TEST PUBLISHER"}, false},
        {"not verified although listed", rogueFile, {"Rogue Publisher"}, false},
        {"unsigned, company listed", plainFile, {"Halvane Test Software"}, false},
        {"own executable, Windows path in another case", "c:\\PROGRAM FILES\\OWN.EXE", {}, true},
        {"own executable, host path", ownHost, {}, true},
        {"empty path", "", {}, false},
    };
    // One verifier serves all rows, so a row must not depend on the answer to an earlier one.
    PublisherVerifier verifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsTrustedApplication(verifier, c.path, c.trusted, ownHost), c.expected);
    }
}

} // namespace
} // namespace hv::test
