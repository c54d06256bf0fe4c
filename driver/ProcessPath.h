#pragma once

// The image path of a process, in the Windows form the rest of the program compares and shows.

#include <cstdint>
#include <functional>
#include <string>

namespace hv {

class DeviceControl;
class HostServices;

// Turns a short (8.3) path into its long form; returns an empty string when it cannot.
using LongPathFunction = std::function<std::string(const std::string&)>;

// The cleaning every image path gets: a leading "\??\" or "\\?\" is removed, a leading
// "\systemroot\" (any case) becomes the Windows directory, and a path with a "~" in it is expanded to
// its long form. A path whose long form cannot be found is kept as it was.
std::string normaliseImagePath(std::string path, const std::string& windowsDirectory,
                               const LongPathFunction& longPath);

// The part after the last backslash (the whole path when it has none).
std::string displayName(const std::string& path);

class ProcessPathResolver {
public:
    // Either source may be absent. The Windows directory and the long-path conversion come from the
    // path layer.
    ProcessPathResolver(DeviceControl* device, HostServices* host, std::string windowsDirectory,
                        LongPathFunction longPath)
        : m_device(device), m_host(host), m_windowsDirectory(std::move(windowsDirectory)),
          m_longPath(std::move(longPath)) {}

    // The driver's answer first, the host's process table when the driver has none; "" for PID 0 or
    // a process neither knows.
    std::string imagePath(uint32_t pid) const;

private:
    std::string rawPath(uint32_t pid) const;

    DeviceControl* m_device;
    HostServices* m_host;
    std::string m_windowsDirectory;
    LongPathFunction m_longPath;
};

} // namespace hv
