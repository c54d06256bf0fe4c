#pragma once

// A machine of the test's own: XDG folders and drive C: in temporary folders, the registry in memory,
// the drive map and machine variables at their defaults, the WOW64 flag off unless a test forces it
// on, and a dhv.ini written where the test says. Fixtures of several subsystems derive from it.

#include "platform/DriveMap.h"
#include "platform/MachineEnvironment.h"
#include "platform/Registry.h"
#include "platform/Wow64.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hv::test {

class TestMachine : public ::testing::Test {
protected:
    TestMachine() : m_reg(makeMemoryRegistry()) { resetMachine(); }
    ~TestMachine() override { resetMachine(); }

    // Writes a file on drive C: ("Windows/system32/x.exe") and returns its Windows path.
    std::string putFile(const std::string& relative) const {
        const std::filesystem::path path = std::filesystem::path(m_xdg.driveC()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "MZ";
        std::string windows = "C:\\" + relative;
        for (char& c : windows) {
            if (c == '/')
                c = '\\';
        }
        return windows;
    }

    std::string writeIni(const std::string& text) const {
        std::ofstream(m_files.file("dhv.ini"), std::ios::binary) << text;
        return m_files.file("dhv.ini");
    }

    std::vector<std::string> valueNames(const std::string& key) {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; m_reg->enumValue(RegRoot::CurrentUser, key, i, name) == RegStatus::Ok; ++i)
            names.push_back(name);
        return names;
    }

    Registry& reg() { return *m_reg; }

    ScopedXdg m_xdg;
    TempDir m_files;
    std::unique_ptr<Registry> m_reg;

private:
    static void resetMachine() {
        setWow64ForTesting(false);
        resetMachineEnvironment();
        resetDriveMap();
    }
};

} // namespace hv::test
