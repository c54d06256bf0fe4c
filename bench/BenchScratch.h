#pragma once

// A scratch folder for one benchmark program's files, under $TMPDIR (or /tmp), removed at the end.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace hv::bench {

class BenchScratch {
public:
    BenchScratch() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvane-bench-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~BenchScratch() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    BenchScratch(const BenchScratch&) = delete;
    BenchScratch& operator=(const BenchScratch&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Points this process's settings, data and cache folders and drive C: into the scratch folder.
    void isolateEnvironment() const {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HALVANE_DRIVE_C"})
            setenv(name, file(name).c_str(), 1);
    }

private:
    std::string m_path;
};

} // namespace hv::bench
