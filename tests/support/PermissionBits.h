#pragma once

// Lets a test see what a user without privileges sees when a file or folder may not be written.

namespace hv::test {

// For its lifetime, makes the permission bits of files and folders hold for the calling thread even
// when it runs as root: the capabilities that let root read, write and search past them are dropped
// from the thread's effective set, and given back at the end. Without root it changes nothing.
class PermissionBitsApply {
public:
    PermissionBitsApply();
    ~PermissionBitsApply();
    PermissionBitsApply(const PermissionBitsApply&) = delete;
    PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

    // False when root's override could not be dropped; a test should then skip.
    bool active() const { return m_active; }

private:
    bool m_active = false;
    bool m_dropped = false;
};

} // namespace hv::test
