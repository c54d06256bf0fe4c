#pragma once

// A simulated machine for the trust tests: its own XDG folders and drive C:, with the test root
// installed as the machine's trusted root, and helpers that make the executables the tests judge.

#include "support/PeBuilder.h"
#include "support/TempDir.h"
#include "trust/SigningKit.h"

#include <gtest/gtest.h>
#include <string>

// Skips a test when the signing tools are not installed, and fails it when they could not make the
// test certificates.
#define HV_NEED_SIGNING_KIT()                                                                                \
    do {                                                                                                     \
        if (hv::test::SigningKit::instance().toolsMissing())                                                 \
            GTEST_SKIP() << hv::test::SigningKit::instance().error();                                        \
        ASSERT_TRUE(hv::test::SigningKit::instance().ok()) << hv::test::SigningKit::instance().error();      \
    } while (false)

namespace hv::test {

class TrustFixture : public ::testing::Test {
public:
    void SetUp() override;

    const SigningKit& kit() const { return SigningKit::instance(); }
    // Writes an unsigned PE file on drive C: with a version resource naming `company`; returns its
    // Windows path ("C:\Program Files\<name>").
    std::string writeProgram(const std::string& name, const std::string& company,
                             PeBuilder::Format format = PeBuilder::Format::Pe32);
    // Signs a program on drive C: in place.
    bool signProgram(const std::string& windowsPath, const Publisher& publisher,
                     const std::string& hash = "sha256");

    std::string hostPath(const std::string& windowsPath) const;
    std::string catalogFolder() const;

    ScopedXdg m_xdg;
    TempDir m_work;
};

} // namespace hv::test
