#pragma once

// The harness of the tests that a save killed at any moment leaves a whole state behind: a forked
// child saves generation after generation and reports each one it finished; the test kills it with
// SIGKILL after some reports, at a moment that falls somewhere inside a later save.

#include <cstdint>
#include <functional>

namespace hv::test {

struct KillOutcome {
    uint32_t lastReported = 0; // the last generation the child reported saved; 0: it made no progress
    bool killed = false;       // it died of the kill rather than stopping by itself
    int status = 0;            // its wait status
};

// Runs `save(1)`, `save(2)`, ... in a child process until it has reported `rounds` generations, then
// kills it. `save` opens whatever store it needs in the child; returning false ends the child.
KillOutcome killSaverAfter(int rounds, const std::function<bool(uint32_t generation)>& save);

} // namespace hv::test
