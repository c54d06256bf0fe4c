/*
 * Turns root's file permission overrides off and on in the calling thread's effective capability
 * set. The constructor drops them only for an effective root user, and the destructor raises them
 * again only if that drop succeeded, so both must run on the same thread.
 */
#include "support/PermissionBits.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hv::test {

namespace {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The thread's capability sets; capset changes only the calling thread's.
bool setEffective(bool overrides) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Only permitted capabilities can become effective; asking for others would make capset fail.
    if (overrides)
        data[0].effective |= data[0].permitted & kOverrides;
    else
        data[0].effective &= ~kOverrides;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

PermissionBitsApply::PermissionBitsApply() {
    if (geteuid() != 0) {
        m_active = true;
        return;
    }
    m_dropped = setEffective(false);
    m_active = m_dropped;
}

PermissionBitsApply::~PermissionBitsApply() {
    if (m_dropped)
        setEffective(true);
}

} // namespace hv::test
