#pragma once

// A simulated machine of the test's own for the rule-base tests: drive C:, the XDG folders and the
// machine's variables point into temporary folders, and the registry lives in memory.

#include "platform/DriveMap.h"
#include "platform/MachineEnvironment.h"
#include "platform/Registry.h"
#include "support/PeBuilder.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace hv::test {

class RulesMachine : public ::testing::Test {
protected:
    RulesMachine() : m_reg(makeMemoryRegistry()) {
        resetDriveMap();
        resetMachineEnvironment();
    }
    ~RulesMachine() override {
        resetMachineEnvironment();
        resetDriveMap();
    }

    // Host path of a path relative to drive C: ("Windows/notepad.exe").
    std::string hostPath(const std::string& relative) const {
        return (std::filesystem::path(m_xdg.driveC()) / relative).string();
    }

    // Writes a file on drive C: and returns its Windows path.
    std::string putFile(const std::string& relative, const std::string& content = "x") const {
        const std::filesystem::path path = hostPath(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return windowsPath(relative);
    }

    std::string putPe(const std::string& relative, const VersionResource& version) const {
        const std::filesystem::path path = hostPath(relative);
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(PeBuilder().addVersion(version).write(path.string()));
        return windowsPath(relative);
    }

    static std::string windowsPath(std::string relative) {
        for (char& c : relative) {
            if (c == '/')
                c = '\\';
        }
        return "C:\\" + relative;
    }

    Registry& reg() { return *m_reg; }

    ScopedXdg m_xdg;
    std::unique_ptr<Registry> m_reg;
};

} // namespace hv::test
