// A packet record from any notification and any owner answer: the first 48 bytes are the record, the
// rest is what the device answers to the owner question (any length, so short and long answers are
// refused), and its first eight bytes also answer the parent questions of kind 17. Every text must
// stay within its bounds and no field may be read outside the answers.

#include "driver/DeviceControl.h"
#include "logging/Packet.h"
#include "logging/ServiceNames.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class AnswerDevice : public hv::DeviceControl {
public:
    explicit AnswerDevice(std::span<const uint8_t> answer) : m_answer(answer.begin(), answer.end()) {}

    std::optional<hv::ReplyFrame> call(uint32_t code, std::span<const uint8_t>, uint32_t capacity,
                                       int) override {
        if (code == hv::ioctl::QueryPortOwner)
            return hv::ReplyFrame{hv::FrameStatus::Ok, m_answer};
        std::vector<uint8_t> out(m_answer.begin(),
                                 m_answer.begin() + std::min<size_t>(capacity, m_answer.size()));
        return hv::ReplyFrame{hv::FrameStatus::Ok, out};
    }

private:
    std::vector<uint8_t> m_answer;
};

const hv::ServiceNames& names() {
    static const hv::ServiceNames loaded = [] {
        hv::ServiceNames n;
        n.load(hv::IniFile::parse("[services]\n80=www\n53=domain\n65535=last\n"));
        return n;
    }();
    return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < hv::kNotificationSize)
        return 0;
    std::span<const uint8_t> input(data, size);
    std::optional<hv::NotificationRecord> record =
        hv::NotificationRecord::decode(input.first(hv::kNotificationSize));
    AnswerDevice device(input.subspan(hv::kNotificationSize));
    hv::PacketSources sources;
    sources.serviceNames = &names();
    sources.longPath = [](const std::string&) { return std::string(); };
    const hv::CHVPacket packet(*record, &device, sources);
    const hv::CHVPacket copy = packet;
    if (copy.m_appPath.size() > hv::kPathFieldSize || copy.m_parentPath.size() > hv::kPathFieldSize ||
        copy.m_dateText.size() > hv::kMaxTimeTextLength || copy.m_timeText.size() > hv::kMaxTimeTextLength ||
        copy.m_srcText.size() > 40 || copy.m_dstText.size() > 40 || copy.m_protocolText.size() > 40 ||
        (copy.m_knownPorts & ~3u) != 0 || (copy.m_initiating != 0 && copy.m_initiating != 1))
        __builtin_trap();
    return 0;
}
