#pragma once

// A MachineHost with one controller connected, its verdicts recorded and its system log lines kept
// out of the system log, for tests that hand it packets and requests at times of their own.

#include "HostFixtures.h"
#include "host/MachineHost.h"
#include "platform/ByteOrder.h"
#include "platform/EventLog.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hv::host::test {

class MachineHostFixture : public ::testing::Test {
protected:
    explicit MachineHostFixture(AnswerWaitLimits answerWait = {})
        : host(verdicts, owners, diag, std::make_unique<ProcHostServices>(), answerWait) {
        // What the host says about its controllers stays out of the system log.
        m_previousSink = setEventLogSink([this](int, std::string_view text) { logged.emplace_back(text); });
        host.onDeviceConnections(1, 0);
    }
    ~MachineHostFixture() override { setEventLogSink(m_previousSink); }

    ReplyFrame device(uint32_t code, std::vector<uint8_t> input, uint32_t capacity = 0, double now = 0) {
        auto reply = host.handleDevice({code, capacity, std::move(input)}, -1, now);
        return reply.value_or(ReplyFrame{FrameStatus::Failed, {}});
    }
    void setMode(uint32_t mode, double now = 0) {
        std::vector<uint8_t> in;
        appendU32(in, mode);
        ASSERT_EQ(device(ioctl::SetFilterMode, in, 0, now).status, FrameStatus::Ok);
    }
    void packet(uint32_t id, std::vector<uint8_t> bytes, double now = 0, bool inbound = false) {
        host.onPacket({id, inbound, std::move(bytes)}, now);
    }

    EventLogSink m_previousSink;
    std::vector<std::string> logged;
    RecordingVerdicts verdicts;
    SocketOwners owners;
    SocketDiag diag;
    MachineHost host;
};

} // namespace hv::host::test
