#pragma once

// A settings store in SQLite files that can only be read, as the program finds one whose folder the
// user may not write: first filled, then its folder's write permission is taken away and it is opened
// as the program opens it.

#include "platform/Registry.h"
#include "support/TempDir.h"

#include <functional>
#include <memory>
#include <string>

namespace hv::test {

class ReadOnlyStore {
public:
    // Fills the store through `fill` while it can still be written, then opens it read-only.
    explicit ReadOnlyStore(const std::function<void(Registry&)>& fill);
    ~ReadOnlyStore(); // gives the folder its permissions back, so that it can be removed
    ReadOnlyStore(const ReadOnlyStore&) = delete;
    ReadOnlyStore& operator=(const ReadOnlyStore&) = delete;

    // Null when the store could not be made read-only here; skipReason() then says why.
    Registry* get() const { return m_reg.get(); }
    const std::string& skipReason() const { return m_skipReason; }

private:
    TempDir m_dir;
    std::unique_ptr<Registry> m_reg;
    std::string m_skipReason;
};

} // namespace hv::test
