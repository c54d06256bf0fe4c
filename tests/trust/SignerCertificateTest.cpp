// The signer's certificate the certificate display shows, taken from a signed executable.

#include "platform/Files.h"
#include "trust/Authenticode.h"
#include "trust/TrustFixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace hv::test {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SignerCertificate : public TrustFixture {};

// A file that cannot be read gives an empty vector, for which no certificate is found, so the
// tests that need one fail at their own check.
std::vector<uint8_t> bytesOf(const std::string& hostPath) {
    return readWholeFile(hostPath).value_or(std::vector<uint8_t>{});
}

TEST_F(SignerCertificate, ShowsNamesValiditySerialAndBothThumbprints) {
    HV_NEED_SIGNING_KIT();
    const std::string path = writeProgram("signed.exe", "Halvane Test Software");
    ASSERT_TRUE(signProgram(path, kit().trusted()));
    const auto details = signerCertificate(bytesOf(hostPath(path)));
    ASSERT_TRUE(details);
    // Searched for as parts, so the test does not depend on the order or the number of the other
    // names in the subject.
    EXPECT_NE(details->subject.find("CN=Halvane Test Publisher"), std::string::npos) << details->subject;
    EXPECT_NE(details->subject.find("O=Halvane Test Software"), std::string::npos) << details->subject;
    EXPECT_FALSE(details->issuer.empty());
    // Different names show that the certificate was issued by another one and is not self-signed.
    EXPECT_NE(details->issuer, details->subject);
    EXPECT_NE(details->validFrom.find("GMT"), std::string::npos) << details->validFrom;
    EXPECT_NE(details->validTo.find("GMT"), std::string::npos) << details->validTo;
    // Upper-case pairs with single spaces between them and none at the ends: "0A FF" matches, "0a
    // ff" and "0AFF" do not.
    const std::regex pairs("^[0-9A-F]{2}( [0-9A-F]{2})*$");
    EXPECT_TRUE(std::regex_match(details->serialNumber, pairs)) << details->serialNumber;
    EXPECT_TRUE(std::regex_match(details->sha1Thumbprint, pairs));
    EXPECT_TRUE(std::regex_match(details->sha256Thumbprint, pairs));
    // Each byte takes two digits and a space, except that the last has no space: 59 characters for
    // SHA-1 and 95 for SHA-256.
    EXPECT_EQ(details->sha1Thumbprint.size(), 20u * 3 - 1);
    EXPECT_EQ(details->sha256Thumbprint.size(), 32u * 3 - 1);
}

// Reading the certificate takes no root store, so a signer under the rogue root must be shown like
// any other.
TEST_F(SignerCertificate, AnUntrustedSignerIsShownToo) {
    HV_NEED_SIGNING_KIT();
    const std::string path = writeProgram("rogue.exe", "Rogue");
    ASSERT_TRUE(signProgram(path, kit().rogue()));
    const auto details = signerCertificate(bytesOf(hostPath(path)));
    ASSERT_TRUE(details);
    EXPECT_NE(details->subject.find("CN=Rogue Publisher"), std::string::npos);
}

TEST_F(SignerCertificate, NothingForUnsignedOrNonPeFiles) {
    const std::string path = writeProgram("plain.exe", "Plain");
    EXPECT_FALSE(signerCertificate(bytesOf(hostPath(path))));
    // Starts like an executable but ends long before the header pointer at 0x3C, so the length
    // must be checked before that is read.
    const std::vector<uint8_t> text = {'M', 'Z', 'n', 'o'};
    EXPECT_FALSE(signerCertificate(text));
    EXPECT_FALSE(signerCertificate({}));
}

} // namespace
} // namespace hv::test
