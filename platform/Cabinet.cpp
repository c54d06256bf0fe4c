#include "platform/Cabinet.h"

#include "platform/TextEncoding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mspack.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace hv {

namespace {

namespace fs = std::filesystem;

// The cabinet attribute bits kept on an extracted file (read-only, hidden, system, archive); only
// read-only has a counterpart here.
constexpr int kKeptAttributes = 0x27;

// The file access the decoder is given in place of its default: it says nothing on the process's
// error output (the caller reports what failed), a file to be written is made new and never
// through a link (the old one was removed first), and opening the cabinet never waits on a FIFO.
struct QuietFile {
    int fd = -1;
};

mspack_file* quietOpen(mspack_system*, const char* filename, int mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case MSPACK_SYS_OPEN_READ:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case MSPACK_SYS_OPEN_WRITE:
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    default:
        return nullptr; // the decoder only reads cabinets and writes new files
    }
    const int fd = ::open(filename, flags, 0644);
    if (fd < 0)
        return nullptr;
    if (mode == MSPACK_SYS_OPEN_READ)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return reinterpret_cast<mspack_file*>(new QuietFile{fd});
}

QuietFile* quiet(mspack_file* file) {
    return reinterpret_cast<QuietFile*>(file);
}

void quietClose(mspack_file* file) {
    ::close(quiet(file)->fd);
    delete quiet(file);
}

int quietRead(mspack_file* file, void* buffer, int bytes) {
    if (bytes < 0)
        return -1;
    ssize_t got = 0;
    do {
        got = ::read(quiet(file)->fd, buffer, size_t(bytes));
    } while (got < 0 && errno == EINTR);
    return int(got);
}

int quietWrite(mspack_file* file, void* buffer, int bytes) {
    if (bytes < 0)
        return -1;
    const auto* data = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size_t(bytes)) {
        const ssize_t wrote = ::write(quiet(file)->fd, data + done, size_t(bytes) - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1;
        done += size_t(wrote);
    }
    return bytes;
}

int quietSeek(mspack_file* file, off_t offset, int mode) {
    const int whence = mode == MSPACK_SYS_SEEK_CUR   ? SEEK_CUR
                       : mode == MSPACK_SYS_SEEK_END ? SEEK_END
                                                     : SEEK_SET;
    return ::lseek(quiet(file)->fd, offset, whence) < 0 ? -1 : 0;
}

off_t quietTell(mspack_file* file) {
    return ::lseek(quiet(file)->fd, 0, SEEK_CUR);
}

void quietMessage(mspack_file*, const char*, ...) {}

void* quietAlloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}

void quietFree(void* pointer) {
    std::free(pointer);
}

void quietCopy(void* source, void* destination, size_t bytes) {
    std::memmove(destination, source, bytes);
}

mspack_system quietSystem = {quietOpen,    quietClose, quietRead, quietWrite, quietSeek, quietTell,
                             quietMessage, quietAlloc, quietFree, quietCopy,  nullptr};

class Decompressor {
public:
    Decompressor() : m_cabd(mspack_create_cab_decompressor(&quietSystem)) {}
    ~Decompressor() {
        if (m_cabd)
            mspack_destroy_cab_decompressor(m_cabd);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    mscab_decompressor* operator->() const { return m_cabd; }
    explicit operator bool() const { return m_cabd != nullptr; }
    mscab_decompressor* get() const { return m_cabd; }

private:
    mscab_decompressor* m_cabd;
};

class OpenCabinet {
public:
    OpenCabinet(mscab_decompressor* cabd, const std::string& path)
        : m_cabd(cabd), m_cab(cabd->open(cabd, path.c_str())) {}
    ~OpenCabinet() {
        if (m_cab)
            m_cabd->close(m_cabd, m_cab);
    }
    OpenCabinet(const OpenCabinet&) = delete;
    OpenCabinet& operator=(const OpenCabinet&) = delete;
    mscabd_cabinet* get() const { return m_cab; }

private:
    mscab_decompressor* m_cabd;
    mscabd_cabinet* m_cab;
};

std::string errorText(mscab_decompressor* cabd) {
    switch (cabd->last_error(cabd)) {
    case MSPACK_ERR_OPEN:
        return "cannot be opened";
    case MSPACK_ERR_READ:
        return "cannot be read";
    case MSPACK_ERR_WRITE:
        return "a file cannot be written";
    case MSPACK_ERR_SIGNATURE:
        return "not a cabinet";
    case MSPACK_ERR_DATAFORMAT:
        return "damaged cabinet";
    case MSPACK_ERR_CHECKSUM:
        return "checksum error";
    case MSPACK_ERR_DECRUNCH:
        return "data cannot be decompressed";
    case MSPACK_ERR_NOMEMORY:
        return "out of memory";
    default:
        return "cabinet error";
    }
}

// The stored DOS date and time, read as local time.
void setModificationTime(const std::string& path, const mscabd_file& file) {
    std::tm tm{};
    tm.tm_year = file.date_y - 1900;
    tm.tm_mon = file.date_m - 1;
    tm.tm_mday = file.date_d;
    tm.tm_hour = file.time_h;
    tm.tm_min = file.time_m;
    tm.tm_sec = file.time_s;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    if (when == std::time_t(-1))
        return;
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void applyAttributes(const std::string& path, int attributes) {
    if ((attributes & kKeptAttributes & MSCAB_ATTRIB_RDONLY) == 0)
        return;
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ignored);
}

// Why a file cannot be written at `target`; empty when it can.
std::string unwritable(const std::string& target) {
    if (target.size() > kMaxCabinetDestination)
        return "path too long";
    std::error_code error;
    if (!fs::is_directory(fs::path(target).parent_path(), error))
        return "folder missing";
    const fs::file_status status = fs::symlink_status(target, error);
    if (fs::is_directory(status))
        return "a folder is in the way";
    return {};
}

} // namespace

std::string cabinetRelativePath(std::string_view storedName, bool utf8) {
    const std::string name = utf8 ? std::string(storedName) : latin1ToUtf8(storedName);
    if (name.empty() || name.find(':') != std::string::npos)
        return {};
    std::string relative;
    size_t start = 0;
    while (true) {
        const size_t end = name.find_first_of("\\/", start);
        const std::string_view part =
            std::string_view(name).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return {};
        if (!relative.empty())
            relative += '/';
        relative += part;
        if (end == std::string::npos)
            return relative;
        start = end + 1;
    }
}

CabinetExtraction extractCabinet(const std::string& cabinet, const std::string& destination) {
    CabinetExtraction result;
    std::error_code error;
    if (!fs::is_directory(destination, error)) {
        result.error = "destination folder missing";
        return result;
    }
    Decompressor cabd;
    if (!cabd) {
        result.error = "out of memory";
        return result;
    }
    const OpenCabinet cab(cabd.get(), cabinet);
    if (!cab.get()) {
        result.status = CabinetStatus::NotACabinet;
        result.error = errorText(cabd.get());
        return result;
    }

    // Every name is checked before the first file is written.
    std::vector<std::pair<mscabd_file*, std::string>> files;
    for (mscabd_file* file = cab.get()->files; file; file = file->next) {
        std::string relative =
            cabinetRelativePath(file->filename, (file->attribs & MSCAB_ATTRIB_UTF_NAME) != 0);
        if (relative.empty()) {
            result.status = CabinetStatus::UnsafeNames;
            result.error = std::string("stored name would leave the folder: ") + file->filename;
            return result;
        }
        files.emplace_back(file, std::move(relative));
    }

    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (const auto& [file, relative] : files) {
        const std::string target = folder + "/" + relative;
        if (!unwritable(target).empty()) {
            result.skipped.push_back(file->filename);
            continue;
        }
        fs::remove(target, error);
        if (cabd->extract(cabd.get(), file, target.c_str()) != MSPACK_ERR_OK) {
            fs::remove(target, error);
            result.error = file->filename + std::string(": ") + errorText(cabd.get());
            return result;
        }
        setModificationTime(target, *file);
        applyAttributes(target, file->attribs);
        result.written.push_back(target);
    }
    result.status = CabinetStatus::Extracted;
    return result;
}

} // namespace hv
