#pragma once

// A machine of the test's own for the default-rule tests: drive C: and the XDG folders in temporary
// folders, the registry in memory, the WOW64 flag off unless a test forces it on, and a dhv.ini
// written where the test says.

#include "platform/DriveMap.h"
#include "platform/MachineEnvironment.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "platform/Wow64.h"
#include "rules/RuleKeys.h"
#include "rules/StoredRule.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

class DefaultRulesMachine : public ::testing::Test {
protected:
    DefaultRulesMachine() : m_reg(makeMemoryRegistry()) {
        resetDriveMap();
        resetMachineEnvironment();
        setWow64ForTesting(false);
    }
    ~DefaultRulesMachine() override {
        setWow64ForTesting(false);
        resetMachineEnvironment();
        resetDriveMap();
    }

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

    // The records of an Applications value, or nothing when the value is missing.
    std::optional<std::vector<uint8_t>> appValue(const std::string& name) {
        RegValue value;
        if (m_reg->queryValue(RegRoot::CurrentUser, kApplicationsKey, name, value) != RegStatus::Ok)
            return std::nullopt;
        EXPECT_EQ(value.type, RegType::Binary) << name;
        return value.data;
    }

    std::vector<StoredRule> appRules(const std::string& name) {
        const auto data = appValue(name);
        if (!data)
            return {};
        EXPECT_EQ(data->size() % kStoredRuleSize, 0u) << name << ": records only, no mode byte";
        return decodeAppValue(*data).rules;
    }

    std::vector<std::string> valueNames(const std::string& key) {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; m_reg->enumValue(RegRoot::CurrentUser, key, i, name) == RegStatus::Ok; ++i)
            names.push_back(name);
        return names;
    }

    void setAppValue(const std::string& name, std::vector<uint8_t> data) {
        ASSERT_EQ(m_reg->createKey(RegRoot::CurrentUser, kApplicationsKey), RegStatus::Ok);
        ASSERT_EQ(m_reg->setValue(RegRoot::CurrentUser, kApplicationsKey, name, RegType::Binary, data),
                  RegStatus::Ok);
    }

    std::optional<uint32_t> storedParent(const std::string& name) {
        return readDword(*m_reg, RegRoot::CurrentUser, kAppsParentKey, name);
    }

    Registry& reg() { return *m_reg; }

    ScopedXdg m_xdg;
    TempDir m_files;
    std::unique_ptr<Registry> m_reg;
};

} // namespace hv::test
