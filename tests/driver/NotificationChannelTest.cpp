/*
 * Drives a channel that asks for one notification at a time and collects the reply without waiting
 * for it. Each test issues a read, takes the request off the device's end, writes reply bytes of
 * its choice and polls the channel's descriptor before calling completeRead. An empty result has
 * several meanings, so the tests look at readOutstanding and isOpen as well: the reply may be
 * unfinished, the read may have been refused, or the connection may be gone.
 */
#include "driver/NotificationChannel.h"

#include "FrameServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hv {
namespace {

// The channel on one end of a socket pair; the test plays the device on the other end directly.
class NotificationChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_device = pair[0];
        // The channel owns this end from here on, so the fixture closes only m_device itself.
        m_channel.adopt(pair[1]);
    }
    void TearDown() override {
        m_channel.close();
        if (m_device >= 0)
            ::close(m_device);
    }

    // A hang-up also makes poll return 1, which the test of the closed device relies on. A closed
    // channel has fd -1, which poll ignores, so the answer is then false.
    bool readable(int timeoutMs) {
        pollfd p{m_channel.fd(), POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

    void expectReadRequest() {
        std::optional<RequestFrame> request = test::receiveRequest(m_device, nullptr);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->code, ioctl::ReadNotification);
        EXPECT_TRUE(request->input.empty());
        EXPECT_EQ(request->outputCapacity, kNotificationSize);
    }

    // All bytes of the record are alike, so checking the first and the last, at 0 and 47, shows
    // that it was copied to its end.
    static std::vector<uint8_t> recordReply(uint8_t fill) {
        return encodeReply({FrameStatus::Ok, std::vector<uint8_t>(kNotificationSize, fill)});
    }

    int m_device = -1;
    NotificationChannel m_channel;
};

TEST_F(NotificationChannelTest, OneReadIsOutstandingAtATime) {
    EXPECT_FALSE(m_channel.completeRead()); // nothing issued yet
    ASSERT_TRUE(m_channel.issueRead());
    EXPECT_TRUE(m_channel.readOutstanding());
    EXPECT_FALSE(m_channel.issueRead());
    expectReadRequest();
    // Requests do not come back on the channel's own end; it becomes readable only when the device
    // writes or closes.
    EXPECT_FALSE(readable(0));

    ASSERT_TRUE(sendAll(m_device, recordReply(0x5A)));
    ASSERT_TRUE(readable(10000));
    std::optional<NotificationBytes> record = m_channel.completeRead();
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[0], 0x5A);
    EXPECT_EQ((*record)[47], 0x5A);
    EXPECT_FALSE(m_channel.readOutstanding());

    // The next read may go out now, and only one request was ever on the wire for the first.
    ASSERT_TRUE(m_channel.issueRead());
    expectReadRequest();
}

TEST_F(NotificationChannelTest, AReplyArrivingInPiecesIsAssembled) {
    ASSERT_TRUE(m_channel.issueRead());
    expectReadRequest();
    std::vector<uint8_t> reply = recordReply(7);
    // Two replies back to back: the first read must not swallow any byte of the second.
    std::vector<uint8_t> second = recordReply(9);

    ASSERT_TRUE(sendAll(m_device, std::vector<uint8_t>(reply.begin(), reply.begin() + 5)));
    ASSERT_TRUE(readable(10000));
    // Five bytes are too few for a reply that carries 48, so completeRead must keep them and
    // return at once with the read still outstanding.
    EXPECT_FALSE(m_channel.completeRead());
    EXPECT_TRUE(m_channel.readOutstanding());

    std::vector<uint8_t> rest(reply.begin() + 5, reply.end());
    rest.insert(rest.end(), second.begin(), second.end());
    ASSERT_TRUE(sendAll(m_device, rest));
    ASSERT_TRUE(readable(10000));
    std::optional<NotificationBytes> first = m_channel.completeRead();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0], 7);

    // The second reply is already waiting in the socket. Had the first completeRead taken bytes
    // beyond its own frame, the poll below would time out or the record would be damaged.
    ASSERT_TRUE(m_channel.issueRead());
    ASSERT_TRUE(readable(10000));
    std::optional<NotificationBytes> next = m_channel.completeRead();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[0], 9);
}

TEST_F(NotificationChannelTest, ARefusedReadEndsAndMayBeIssuedAgain) {
    ASSERT_TRUE(m_channel.issueRead());
    expectReadRequest();
    // One reply carries a refusal, the other success with 3 bytes instead of 48. Both are
    // well-formed frames, so the stream is still in step and the channel stays open.
    for (const ReplyFrame& reply :
         {ReplyFrame{FrameStatus::BadSize, {}}, ReplyFrame{FrameStatus::Ok, {1, 2, 3}}}) {
        ASSERT_TRUE(sendAll(m_device, encodeReply(reply)));
        ASSERT_TRUE(readable(10000));
        EXPECT_FALSE(m_channel.completeRead());
        EXPECT_FALSE(m_channel.readOutstanding());
        EXPECT_TRUE(m_channel.isOpen());
        // This read is the one that the reply of the next pass answers.
        ASSERT_TRUE(m_channel.issueRead());
        expectReadRequest();
    }
}

TEST_F(NotificationChannelTest, AClosedDeviceClosesTheChannel) {
    ASSERT_TRUE(m_channel.issueRead());
    expectReadRequest();
    ::close(m_device);
    // Keeps TearDown from closing the same number again.
    m_device = -1;
    ASSERT_TRUE(readable(10000));
    EXPECT_FALSE(m_channel.completeRead());
    EXPECT_FALSE(m_channel.readOutstanding());
    EXPECT_FALSE(m_channel.isOpen());
    EXPECT_EQ(m_channel.fd(), -1);
    EXPECT_FALSE(m_channel.issueRead());
}

TEST_F(NotificationChannelTest, WritingToAVanishedDeviceFailsWithoutASignal) {
    ::close(m_device);
    m_device = -1;
    // Without MSG_NOSIGNAL this write would raise SIGPIPE and end the test program.
    EXPECT_FALSE(m_channel.issueRead());
    EXPECT_FALSE(m_channel.readOutstanding());
    EXPECT_FALSE(m_channel.isOpen());
}

TEST_F(NotificationChannelTest, AGarbledReplyClosesTheChannel) {
    ASSERT_TRUE(m_channel.issueRead());
    expectReadRequest();
    std::vector<uint8_t> garbage(kReplyHeaderSize, 0xFF); // unknown status, absurd length
    ASSERT_TRUE(sendAll(m_device, garbage));
    ASSERT_TRUE(readable(10000));
    EXPECT_FALSE(m_channel.completeRead());
    // Without a believable length the start of the next reply cannot be found, so the channel
    // closes here, whereas a refused read leaves it open.
    EXPECT_FALSE(m_channel.isOpen());
}

} // namespace
} // namespace hv
