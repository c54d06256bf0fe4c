#pragma once

// Where the program keeps its files on this host. Every location follows the XDG variables (and
// HALVANE_DRIVE_C for the simulated system drive) so that tests and side-by-side instances never
// share files with the user's real ones.

#include <string>

namespace hv {

// Value of an environment variable, or `fallback` when unset or empty.
std::string envOr(const char* name, const std::string& fallback);

std::string homeDirectory();    // $HOME, or the password database's entry
std::string configHome();       // $XDG_CONFIG_HOME or ~/.config
std::string dataHome();         // $XDG_DATA_HOME or ~/.local/share: the common application data folder
std::string cacheHome();        // $XDG_CACHE_HOME or ~/.cache: the local application data folder
std::string runtimeDirectory(); // $XDG_RUNTIME_DIR/halvane, or $TMPDIR/halvane-<uid>; not created here
std::string tempDirectory();    // $TMPDIR or /tmp
std::string driveCDirectory();  // $HALVANE_DRIVE_C or <dataHome>/halvane/drive_c

// Creates a folder and its parents, each folder made here with `mode` whatever the umask; true when
// it exists afterwards. An existing folder keeps the permissions its owner chose.
bool ensureDirectory(const std::string& path, unsigned mode = 0755);

// A folder of the program's own (its data or settings folder): made as by ensureDirectory with 0700,
// and, when it was there already, without group's and others' permissions afterwards. True when it
// exists afterwards.
bool ensureOwnerOnlyDirectory(const std::string& path);

} // namespace hv
