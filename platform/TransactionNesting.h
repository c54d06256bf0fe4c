#pragma once

// How every settings store nests Registry::transaction: inner calls join the outermost one, and a
// body that returns false or throws anywhere in the group undoes the whole group. A store says what
// happens when the outermost transaction begins and how it ends.

#include <functional>

namespace hv {

class TransactionNesting {
public:
    // Ends the outermost transaction, keeping its changes when `keep`; returns whether they were kept.
    using Finish = std::function<bool(bool keep)>;

    // Runs `body` inside the group. The outermost call runs `begin` first and returns what `finish`
    // returns; an inner call returns whether the group can still be kept.
    bool run(const std::function<bool()>& body, const std::function<void()>& begin, const Finish& finish) {
        if (m_depth == 0) {
            m_doomed = false;
            begin();
        }
        ++m_depth;
        // A body that throws leaves the store as the transaction found it.
        struct Unwind {
            TransactionNesting& self;
            const Finish& finish;
            bool active = true;
            ~Unwind() {
                if (!active)
                    return;
                self.m_doomed = true;
                if (--self.m_depth == 0)
                    finish(false);
            }
        } unwind{*this, finish};
        const bool ok = body();
        unwind.active = false;
        if (!ok)
            m_doomed = true;
        if (--m_depth > 0)
            return !m_doomed;
        const bool keep = !m_doomed;
        m_doomed = false;
        return finish(keep);
    }

    bool active() const { return m_depth > 0; }
    // A store failure inside the group: nothing of the group may be kept.
    void doom() { m_doomed = true; }

private:
    int m_depth = 0;
    bool m_doomed = false;
};

} // namespace hv
