#pragma once

// The controller and the simulated host as real processes in temporary XDG folders. The test plays
// the product's other component: it holds the named events the controller sets.

#include "platform/NamedEvent.h"
#include "settings/ProductEvents.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hv::test {

inline const std::string kSimProgram = std::string(HV_BIN_DIR) + "/halvane-sim";
inline const std::string kControllerProgram = std::string(HV_BIN_DIR) + "/halvane";
inline const std::string kRegProgram = std::string(HV_BIN_DIR) + "/halvane-reg";
inline const std::string kGeneralSettingsKey = "HKCU\\SOFTWARE\\NVL, Inc.\\Halvane 6.0\\General Settings";

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_exitEvent = NamedEvent::create(kExitEventName);
        m_offEvent = NamedEvent::create(kFilteringOffEventName);
        m_onEvent = NamedEvent::create(kFilteringOnEventName);
        ASSERT_TRUE(m_exitEvent && m_offEvent && m_onEvent);
    }

    void TearDown() override {
        if (m_sim) {
            runProgram(kSimProgram, {"stop"});
            m_sim->waitExit();
        }
    }

    void startSim(const std::string& scenario, const std::vector<std::string>& extra = {}) {
        const std::string file = m_xdg.root().file("test.scn");
        std::ofstream(file) << scenario;
        std::vector<std::string> args{"--scenario", file};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim = std::make_unique<ChildProcess>(kSimProgram, args);
        ASSERT_TRUE(m_sim->started());
        ASSERT_TRUE(m_sim->waitForOutput("halvane-sim: serving in")) << m_sim->output();
    }

    nlohmann::json dump() {
        auto r = runProgram(kSimProgram, {"dump"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return nlohmann::json::parse(r.output, nullptr, false);
    }

    // Waits, reading the controller's output meanwhile so that it never blocks on a full pipe,
    // until the host's state satisfies `done`. The last state seen is returned.
    template <typename Done>
    nlohmann::json waitForState(ChildProcess& controller, Done done, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        nlohmann::json state;
        while (std::chrono::steady_clock::now() < deadline) {
            state = dump();
            if (done(state))
                return state;
            controller.waitForOutput("\x01", std::chrono::milliseconds(100));
        }
        return state;
    }

    // The mode the host settles in. A table push holds the driver in mode 0 for a moment and a
    // host-name resolution finishing after start-up pushes the site table, so one dump may land
    // inside such a push: ask again, a bounded number of times, until the expected mode shows.
    nlohmann::json dumpInMode(int mode) {
        nlohmann::json state;
        for (int i = 0; i < 500; ++i) {
            state = dump();
            if (state["mode"] == mode)
                break;
        }
        return state;
    }

    void setGeneralDword(const std::string& name, uint32_t value) {
        ASSERT_EQ(
            runProgram(kRegProgram, {"set", kGeneralSettingsKey, name, "REG_DWORD", std::to_string(value)})
                .exitCode,
            0);
    }

    std::string logDatabasePath() const { return m_xdg.dataHome() + "/Norvelle/Halvane/hvlog.db"; }

    ScopedXdg m_xdg;
    std::unique_ptr<NamedEvent> m_exitEvent, m_offEvent, m_onEvent;
    std::unique_ptr<ChildProcess> m_sim;
};

} // namespace hv::test
