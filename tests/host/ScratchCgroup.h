#pragma once

// A cgroup (version 2) of a test's own, made under the hierarchy's root and removed with whatever
// still runs in it, so that BPF programs a test attaches see only the test's processes.

#include <string>
#include <sys/types.h>

namespace hv::host::test {

class ScratchCgroup {
public:
    ScratchCgroup();
    ~ScratchCgroup();
    ScratchCgroup(const ScratchCgroup&) = delete;
    ScratchCgroup& operator=(const ScratchCgroup&) = delete;

    // Empty when the cgroup could not be made (no version 2 hierarchy, no privilege).
    const std::string& folder() const { return m_folder; }
    const std::string& error() const { return m_error; }
    // Moves a process (0: the calling one) into the cgroup; its children are born in it. The calling
    // process is moved back to its own cgroup when this object ends; every other one is ended.
    bool enter(pid_t pid = 0);

private:
    std::string m_folder;
    std::string m_origin;
    std::string m_error;
    bool m_entered = false;
};

} // namespace hv::host::test
