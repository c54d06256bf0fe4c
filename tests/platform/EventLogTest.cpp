/*
 * Checks how event reports reach the sink: the priority, the length limit and the exchange of
 * sinks. The sink is shared by the whole process, so the fixture installs one that appends to
 * m_entries before each test and takes it out afterwards.
 */
#include "platform/EventLog.h"

#include <gtest/gtest.h>
#include <string>
#include <syslog.h>
#include <vector>

namespace hv {
namespace {

// Owns its text, because the sink is handed only a view.
struct Entry {
    int priority;
    std::string text;
};

// Captures reports for the length of a test and restores the default destination afterwards.
class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setEventLogSink([this](int priority, std::string_view text) {
            m_entries.push_back({priority, std::string(text)});
        });
    }
    // The installed sink points at this fixture, so it must be gone before the fixture is.
    void TearDown() override { setEventLogSink({}); }
    std::vector<Entry> m_entries;
};

TEST_F(EventLogTest, MapsTypesToPriorities) {
    const struct {
        uint16_t type;
        int priority;
    } cases[] = {
        {kEventError, LOG_ERR}, {kEventWarning, LOG_WARNING}, {kEventInformation, LOG_INFO}, {8, LOG_INFO}};
    for (const auto& c : cases) {
        reportEvent(c.type, "x");
        ASSERT_FALSE(m_entries.empty());
        EXPECT_EQ(m_entries.back().priority, c.priority) << c.type;
    }
}

TEST_F(EventLogTest, CutsTextTo255Characters) {
    const struct {
        size_t length;
        size_t kept;
    } cases[] = {{0, 0}, {254, 254}, {255, 255}, {256, 255}, {4000, 255}};
    for (const auto& c : cases) {
        std::string text(c.length, 'a');
        // A leading line feed shows that control characters pass unchanged and that the cut is
        // made at the end: 256 characters keep their first 255.
        if (c.length)
            text[0] = '\n';
        reportEvent(kEventInformation, text);
        ASSERT_FALSE(m_entries.empty());
        EXPECT_EQ(m_entries.back().text, text.substr(0, c.kept)) << c.length;
    }
}

TEST_F(EventLogTest, SinkCanBeReplacedAndRestored) {
    std::vector<std::string> other;
    EventLogSink previous = setEventLogSink([&](int, std::string_view t) { other.emplace_back(t); });
    reportEvent(kEventInformation, "to the other sink");
    // The lambda refers to the local `other`, so the returned sink has to go back before this test
    // ends.
    setEventLogSink(std::move(previous));
    reportEvent(kEventInformation, "back again");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0], "to the other sink");
    ASSERT_EQ(m_entries.size(), 1u);
    EXPECT_EQ(m_entries[0].text, "back again");
}

} // namespace
} // namespace hv
