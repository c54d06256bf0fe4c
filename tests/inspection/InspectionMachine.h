#pragma once

// A machine of the test's own for the process-inspection tests: XDG folders and drive C: in temporary
// folders, the registry in memory, the WOW64 flag off unless a test forces it on, a dhv.ini written
// where the test says, and a driver that only records what it is sent.

#include "driver/DeviceControl.h"
#include "platform/DriveMap.h"
#include "platform/MachineEnvironment.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "platform/Wow64.h"
#include "support/TestMachine.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hv::test {

class RecordingDevice : public DeviceControl {
public:
    std::optional<ReplyFrame> call(uint32_t code, std::span<const uint8_t> input, uint32_t,
                                   int descriptor) override {
        calls.push_back({code, descriptor});
        return ReplyFrame{};
    }
    struct Call {
        uint32_t code;
        int descriptor;
    };
    std::vector<Call> calls;
};

class InspectionMachine : public TestMachine {
protected:
    void setValue(const std::string& key, const std::string& name, RegType type, std::vector<uint8_t> data) {
        ASSERT_EQ(m_reg->createKey(RegRoot::CurrentUser, key), RegStatus::Ok);
        ASSERT_EQ(m_reg->setValue(RegRoot::CurrentUser, key, name, type, data), RegStatus::Ok);
    }

    std::optional<std::vector<uint8_t>> binaryValue(const std::string& key, const std::string& name) {
        RegValue value;
        if (m_reg->queryValue(RegRoot::CurrentUser, key, name, value) != RegStatus::Ok ||
            value.type != RegType::Binary)
            return std::nullopt;
        return value.data;
    }

    RecordingDevice m_device;
};

} // namespace hv::test
