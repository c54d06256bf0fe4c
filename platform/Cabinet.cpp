#include "platform/Cabinet.h"

#include "platform/TextEncoding.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mspack.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hv {

namespace {

// The cabinet attribute bits kept on an extracted file (read-only, hidden, system, archive); only
// read-only has a counterpart here.
constexpr int kKeptAttributes = 0x27;

// The file access the decoder is given in place of its default: it says nothing on the process's
// error output (the caller reports what failed), a file to be written is made new, by its name alone
// in the folder the extraction has open, and never through a link (the old one was removed first), and
// opening the cabinet never waits on a FIFO.
struct QuietFile {
    int fd = -1;
};

// The decoder hands these calls back the structure it was made with; the folder rides along after it.
struct QuietSystem {
    mspack_system calls;
    int folder = -1; // where files are written
};

mspack_file* quietOpen(mspack_system* self, const char* filename, int mode) {
    int fd = -1;
    switch (mode) {
    case MSPACK_SYS_OPEN_READ:
        fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        break;
    case MSPACK_SYS_OPEN_WRITE:
        fd = ::openat(reinterpret_cast<QuietSystem*>(self)->folder, filename,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        break;
    default:
        return nullptr; // the decoder only reads cabinets and writes new files
    }
    if (fd < 0)
        return nullptr;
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

class Decompressor {
public:
    Decompressor() : m_cabd(mspack_create_cab_decompressor(&m_system.calls)) {}
    ~Decompressor() {
        if (m_cabd)
            mspack_destroy_cab_decompressor(m_cabd);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    mscab_decompressor* operator->() const { return m_cabd; }
    explicit operator bool() const { return m_cabd != nullptr; }
    mscab_decompressor* get() const { return m_cabd; }
    // The folder the next file extracted is written into.
    void writeInto(int folder) { m_system.folder = folder; }

private:
    QuietSystem m_system = {{quietOpen, quietClose, quietRead, quietWrite, quietSeek, quietTell, quietMessage,
                             quietAlloc, quietFree, quietCopy, nullptr}};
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

// A descriptor, closed when it goes out of scope.
// A folder opened only to find names in it, never through a link in its place.
UniqueFd openFolder(int parent, const char* name) {
    return UniqueFd(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Where one file of the cabinet goes: the folder it is written in, opened, and its name there.
struct Target {
    UniqueFd folder;
    std::string name;
};

// Opens the folders of `relative` (a path that cabinetRelativePath made) one by one from the
// destination, none through a link, so that the file cannot land outside the destination whatever
// stands in it. Null when one of them is missing or is a link or a file, or when a folder stands where
// the file is to go.
std::optional<Target> openTarget(int destination, const std::string& relative) {
    Target target{openFolder(destination, "."), {}};
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        target.folder = openFolder(target.folder.get(), relative.substr(start, slash - start).c_str());
        if (!target.folder.valid())
            return std::nullopt;
    }
    target.name = relative.substr(start);
    struct stat facts {};
    if (::fstatat(target.folder.get(), target.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(facts.st_mode))
        return std::nullopt;
    return target;
}

// The stored DOS date and time, read as local time.
std::optional<std::time_t> storedTime(const mscabd_file& file) {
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
        return std::nullopt;
    return when;
}

// Gives the written file its stored time and takes away its write permissions when it is stored
// read-only. The file is opened again without following a link, so a link put in its place since
// is left alone.
void applyStoredFacts(const Target& target, const mscabd_file& file) {
    const UniqueFd written(
        ::openat(target.folder.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat facts {};
    if (!written.valid() || ::fstat(written.get(), &facts) != 0 || !S_ISREG(facts.st_mode))
        return;
    if (const auto when = storedTime(file)) {
        const timespec times[2] = {{*when, 0}, {*when, 0}};
        ::futimens(written.get(), times);
    }
    if ((file.attribs & kKeptAttributes & MSCAB_ATTRIB_RDONLY) != 0)
        ::fchmod(written.get(), facts.st_mode & 07555);
}

void removeTarget(const Target& target) {
    ::unlinkat(target.folder.get(), target.name.c_str(), 0);
}

// Why the cabinet's files would take more than `limits` allow; empty when they fit. The stored
// lengths are what the decoder writes, so the sum bounds the extraction before it starts.
std::string pastLimits(const mscabd_cabinet& cab, const CabinetLimits& limits) {
    uint64_t bytes = 0;
    size_t files = 0;
    for (const mscabd_file* file = cab.files; file; file = file->next) {
        bytes += uint64_t(file->length);
        ++files;
    }
    if (files > limits.files)
        return "it holds " + std::to_string(files) + " files, more than the " + std::to_string(limits.files) +
               " allowed";
    if (bytes > limits.totalBytes)
        return "its files take " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(limits.totalBytes) + " allowed";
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

CabinetExtraction extractCabinet(const std::string& cabinet, const std::string& destination,
                                 const CabinetLimits& limits) {
    CabinetExtraction result;
    std::string folder = destination;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const UniqueFd destinationFolder = openFolder(AT_FDCWD, folder.c_str());
    if (!destinationFolder.valid()) {
        const int error = errno;
        result.error = error == ENOENT ? "destination folder missing"
                                       : "the destination is a link or a file, not a folder: " + folder;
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

    // Every name and the size of the whole are checked before the first file is written.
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
    if (std::string why = pastLimits(*cab.get(), limits); !why.empty()) {
        result.status = CabinetStatus::TooLarge;
        result.error = std::move(why);
        return result;
    }

    for (const auto& [file, relative] : files) {
        const std::string path = folder + "/" + relative;
        std::optional<Target> target;
        if (path.size() <= kMaxCabinetDestination)
            target = openTarget(destinationFolder.get(), relative);
        if (!target) {
            result.skipped.push_back(file->filename);
            continue;
        }
        removeTarget(*target);
        cabd.writeInto(target->folder.get());
        if (cabd->extract(cabd.get(), file, target->name.c_str()) != MSPACK_ERR_OK) {
            removeTarget(*target);
            result.error = file->filename + std::string(": ") + errorText(cabd.get());
            return result;
        }
        applyStoredFacts(*target, *file);
        result.written.push_back(path);
    }
    result.status = CabinetStatus::Extracted;
    return result;
}

} // namespace hv
