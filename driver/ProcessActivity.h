#pragma once

// The self-contained description of one process operation, copied by value to whoever decides on
// it, shows it, remembers it or logs it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

constexpr size_t kActivityPathSize = 260;
constexpr size_t kParameterAreaSize = 3296;

// What to do with the acting process or thread when the operation is blocked. Any other value means
// the thread of the thread ID field is ended. On an allow, these three mean no thread is resumed.
constexpr int32_t kEndProcessOnBlock = -1;
constexpr int32_t kNoThreadOnBlock = -2;
constexpr int32_t kNothingOnBlock = -3;

// The current time as a FILETIME (100 ns units since 1601-01-01 UTC).
uint64_t currentFileTime();

class ProcessActivity {
public:
    // A fresh description made by this program: the type, now, this program's own PID, thread ID and
    // path; an empty parameter area and an action on block of 0.
    explicit ProcessActivity(uint32_t type);

    uint64_t time() const { return m_time; }
    uint32_t type() const { return m_type; }
    uint32_t pid() const { return m_pid; }
    uint32_t threadId() const { return m_threadId; }
    std::string path() const;
    int32_t actionOnBlock() const { return m_actionOnBlock; }

    void setTime(uint64_t fileTime) { m_time = fileTime; }
    void setPid(uint32_t pid) { m_pid = pid; }
    void setThreadId(uint32_t threadId) { m_threadId = threadId; }
    // Paths longer than 259 bytes are cut so that the field stays zero-terminated.
    void setPath(std::string_view path);
    void setActionOnBlock(int32_t action) { m_actionOnBlock = action; }

    // Appends to the parameter area. Refused (false, nothing written) once the write position is
    // beyond 3294, or when the value does not fit in what remains.
    bool appendU32(uint32_t value);
    // A text goes in as its bytes and one zero byte.
    bool appendText(std::string_view text);

    size_t parameterLength() const { return m_writePosition; }
    // Reads back what was appended, by byte offset into the parameter area.
    std::optional<uint32_t> parameterU32(size_t offset) const;
    std::optional<std::string> parameterText(size_t offset) const;

    // The path every fresh description takes as its own. It is this program's image path, read from
    // the host at first use; the application may set its Windows form at start-up instead.
    static void setOwnPath(std::string path);
    static std::string ownPath();

private:
    bool appendBytes(const uint8_t* bytes, size_t size, bool terminate);

    uint64_t m_time = 0;
    uint32_t m_type = 0;
    uint32_t m_pid = 0;
    uint32_t m_threadId = 0;
    std::array<uint8_t, kActivityPathSize> m_path{};
    int32_t m_actionOnBlock = 0;
    std::array<uint8_t, kParameterAreaSize> m_parameters{};
    size_t m_writePosition = 0;
};

} // namespace hv
