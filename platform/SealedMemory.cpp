/*
 * Builds shared memory in two stages, a sealed descriptor and then a mapping of it, closing the
 * descriptor if a later step fails, so that a finished object owns both until it is destroyed.
 */
#include "platform/SealedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace hv {

namespace {

int makeSealedDescriptor(const char* name, size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // The size is set before sealing, since F_SEAL_GROW would refuse to enlarge the new, empty
    // descriptor.
    if (ftruncate(fd, off_t(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<SealedMemory> SealedMemory::create(const char* name, size_t size) {
    const int fd = makeSealedDescriptor(name, size);
    if (fd < 0)
        return nullptr;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SealedMemory>(new SealedMemory(static_cast<uint8_t*>(mapped), size, fd));
}

SealedMemory::~SealedMemory() {
    munmap(m_bytes, m_size);
    close(m_fd);
}

} // namespace hv
