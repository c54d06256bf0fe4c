/*
 * Prepares a drive C: for each test and puts signed or unsigned programs on it. SetUp makes the
 * folders that writeProgram and the root certificate need; signProgram then replaces a written
 * program with its signed copy, so writeProgram has to come first.
 */
#include "trust/TrustFixture.h"

#include "platform/Environment.h"
#include "platform/Files.h"

#include <filesystem>

namespace hv::test {

void TrustFixture::SetUp() {
    ASSERT_TRUE(ensureDirectory(m_xdg.driveC() + "/Windows/System32/CatRoot/Roots"));
    ASSERT_TRUE(ensureDirectory(m_xdg.driveC() + "/Program Files"));
    // SetUp runs before a test can skip itself, and tests without signatures still run when the
    // kit failed, so a missing root is no error here.
    if (kit().ok())
        std::filesystem::copy_file(kit().trustedRoot(),
                                   m_xdg.driveC() + "/Windows/System32/CatRoot/Roots/root.pem");
}

std::string TrustFixture::writeProgram(const std::string& name, const std::string& company,
                                       PeBuilder::Format format) {
    VersionResource version;
    version.stringTables.push_back({"040904b0", {{"CompanyName", company}, {"FileDescription", name}}});
    PeBuilder builder(format);
    builder.addVersion(version);
    EXPECT_TRUE(builder.write(m_xdg.driveC() + "/Program Files/" + name));
    return "C:\\Program Files\\" + name;
}

bool TrustFixture::signProgram(const std::string& windowsPath, const Publisher& publisher,
                               const std::string& hash) {
    const std::string host = hostPath(windowsPath);
    const std::string signedCopy = m_work.file("signed.exe");
    // Each call uses the same work file, so the previous program's copy is removed before signing.
    std::filesystem::remove(signedCopy);
    std::string log;
    if (!kit().signFile(host, signedCopy, publisher, hash, &log)) {
        ADD_FAILURE() << log;
        return false;
    }
    std::filesystem::copy_file(signedCopy, host, std::filesystem::copy_options::overwrite_existing);
    return true;
}

std::string TrustFixture::hostPath(const std::string& windowsPath) const {
    return toHostPath(windowsPath);
}

std::string TrustFixture::catalogFolder() const {
    return m_xdg.driveC() + "/Windows/System32/CatRoot";
}

} // namespace hv::test
