#include "sim/SimHost.h"

#include <filesystem>
#include <fstream>

namespace hv::sim {

namespace {

std::string hostPath(const std::string& driveC, const std::vector<std::string>& components) {
    std::string path = driveC;
    for (const std::string& c : components)
        path += "/" + c;
    return path;
}

std::string createFile(const FileDecl& file, const std::string& driveC) {
    namespace fs = std::filesystem;
    const fs::path target = hostPath(driveC, file.components);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return "cannot create the folder of '" + file.windowsPath + "': " + ec.message();
    if (file.copyFrom) {
        fs::copy_file(*file.copyFrom, target, fs::copy_options::overwrite_existing, ec);
        return ec ? "cannot copy '" + *file.copyFrom + "': " + ec.message() : std::string();
    }
    if (fs::exists(target, ec))
        return {};
    std::ofstream out(target, std::ios::binary);
    return out ? std::string() : "cannot create '" + file.windowsPath + "'";
}

} // namespace

std::vector<std::string> createDriveFiles(const Scenario& scenario, const std::string& driveC,
                                          const std::string& fileName) {
    std::vector<std::string> errors;
    for (const FileDecl& file : scenario.files)
        if (std::string error = createFile(file, driveC); !error.empty())
            errors.push_back(fileName + ":" + std::to_string(file.line) + ": " + error);
    return errors;
}

} // namespace hv::sim
