/*
 * Builds and reads back the description of one process operation, including a byte area of
 * parameters packed one after another. Appends go through appendBytes(), which advances a single
 * write position; the readers accept offsets only below that position. The area stores no type
 * marks, so a reader must know the order and sizes of what was appended. This program's own path
 * is shared by all descriptions, guarded by a mutex and filled in on first use.
 */
#include "driver/ProcessActivity.h"

#include "driver/DeviceProtocol.h"
#include "driver/TextField.h"
#include "platform/CurrentProcess.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

namespace hv {

namespace {

// The last write position from which an append is still taken.
constexpr size_t kLastAppendPosition = 3294;
// Seconds from 1601-01-01 to 1970-01-01, in 100 ns units.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// Being function-local, the mutex and the value below are created on first use, so they work even
// when called during static initialisation elsewhere.
std::mutex& ownPathMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& ownPathValue() {
    static std::optional<std::string> value;
    return value;
}

std::string hostImagePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

} // namespace

uint64_t currentFileTime() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since);
    // One second after the Unix epoch is 10,000,000 ticks and gives 116444736010000000.
    return kUnixEpochAsFileTime + uint64_t(ticks.count());
}

ProcessActivity::ProcessActivity(uint32_t type)
    : m_time(currentFileTime()), m_type(type), m_pid(currentProcessId()), m_threadId(currentThreadId()) {
    setPath(ownPath());
}

std::string ProcessActivity::path() const {
    return readTextField(m_path);
}

void ProcessActivity::setPath(std::string_view path) {
    writeTextField(m_path, path);
}

bool ProcessActivity::appendBytes(const uint8_t* bytes, size_t size, bool terminate) {
    size_t needed = size + (terminate ? 1 : 0);
    // The position never exceeds 3296, so the subtraction cannot wrap. At 3292 a 4-byte value just
    // fits; at 3295 even an empty text, which needs one byte, is refused.
    if (m_writePosition > kLastAppendPosition || needed > kParameterAreaSize - m_writePosition)
        return false;
    std::copy_n(bytes, size, m_parameters.begin() + m_writePosition);
    if (terminate)
        m_parameters[m_writePosition + size] = 0;
    m_writePosition += needed;
    return true;
}

bool ProcessActivity::appendU32(uint32_t value) {
    uint8_t bytes[4];
    writeU32(bytes, 0, value);
    return appendBytes(bytes, sizeof(bytes), false);
}

bool ProcessActivity::appendText(std::string_view text) {
    return appendBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
}

std::optional<uint32_t> ProcessActivity::parameterU32(size_t offset) const {
    // Testing the offset first keeps the subtraction from wrapping. With 4 bytes written, offset 0
    // succeeds and offset 1 leaves only 3, so it yields nothing.
    if (offset > m_writePosition || m_writePosition - offset < 4)
        return std::nullopt;
    return readU32(m_parameters, offset);
}

std::optional<std::string> ProcessActivity::parameterText(size_t offset) const {
    if (offset >= m_writePosition)
        return std::nullopt;
    // After a u32 and the text "abc", the text is at offset 4 and the next value at 8.
    return readTextField(std::span(m_parameters).subspan(offset, m_writePosition - offset));
}

void ProcessActivity::setOwnPath(std::string path) {
    std::lock_guard lock(ownPathMutex());
    ownPathValue() = std::move(path);
}

std::string ProcessActivity::ownPath() {
    std::lock_guard lock(ownPathMutex());
    // The lock covers both the test and the fill, so a path set concurrently is not overwritten. A
    // failed lookup is stored as an empty string and not tried again.
    if (!ownPathValue())
        ownPathValue() = hostImagePath();
    return *ownPathValue();
}

} // namespace hv
