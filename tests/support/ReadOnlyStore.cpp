#include "support/ReadOnlyStore.h"

#include "support/PermissionBits.h"

#include <filesystem>

namespace hv::test {

namespace fs = std::filesystem;

ReadOnlyStore::ReadOnlyStore(const std::function<void(Registry&)>& fill) {
    if (auto writable = openSqliteRegistry(m_dir.path()))
        fill(*writable);
    fs::permissions(m_dir.path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // Root's override of the permission bits is needed off only while the store decides how to open
    // its files; once open read-only, it stays so.
    PermissionBitsApply bits;
    if (!bits.active()) {
        m_skipReason = "permission bits cannot be made to apply";
        return;
    }
    RegistryOpenReport report;
    m_reg = openSqliteRegistry(m_dir.path(), &report);
    if (!m_reg || !report.readOnly) {
        m_skipReason = "the store did not open read-only: " + report.error;
        m_reg.reset();
    }
}

ReadOnlyStore::~ReadOnlyStore() {
    m_reg.reset();
    std::error_code ignored;
    fs::permissions(m_dir.path(), fs::perms::owner_all, fs::perm_options::replace, ignored);
}

} // namespace hv::test
