#pragma once

// Memory to share with another process: an anonymous memory descriptor of a fixed size, sealed against
// shrinking and growing so that no mapping of it can ever lose its pages, and mapped read/write here.
// The descriptor is what the other process is handed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace hv {

class SealedMemory {
public:
    // `size` zeroed bytes; `name` only labels the descriptor (in /proc). Null when the descriptor
    // cannot be made, sized, sealed or mapped.
    static std::unique_ptr<SealedMemory> create(const char* name, size_t size);
    ~SealedMemory(); // unmaps the memory and closes the descriptor
    SealedMemory(const SealedMemory&) = delete;
    SealedMemory& operator=(const SealedMemory&) = delete;

    std::span<uint8_t> bytes() const { return {m_bytes, m_size}; }
    int descriptor() const { return m_fd; }

private:
    SealedMemory(uint8_t* bytes, size_t size, int fd) : m_bytes(bytes), m_size(size), m_fd(fd) {}

    uint8_t* m_bytes;
    size_t m_size;
    int m_fd;
};

} // namespace hv
