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
#include "support/TestMachine.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

class DefaultRulesMachine : public TestMachine {
protected:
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

    void setAppValue(const std::string& name, std::vector<uint8_t> data) {
        ASSERT_EQ(m_reg->createKey(RegRoot::CurrentUser, kApplicationsKey), RegStatus::Ok);
        ASSERT_EQ(m_reg->setValue(RegRoot::CurrentUser, kApplicationsKey, name, RegType::Binary, data),
                  RegStatus::Ok);
    }

    std::optional<uint32_t> storedParent(const std::string& name) {
        return readDword(*m_reg, RegRoot::CurrentUser, kAppsParentKey, name);
    }
};

} // namespace hv::test
