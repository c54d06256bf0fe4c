#pragma once

// Extraction of one Microsoft Cabinet (MS-CAB) file into a folder, the form skins come in. Any
// compression the format defines is read (libmspack does the decoding).
//
// A cabinet comes from outside the program, so its stored names are checked before anything is
// written: a name that is absolute, carries a drive or a colon, or has an empty, "." or ".." component
// (with "\" and "/" both taken as separators) could place a file outside the destination, and the
// whole cabinet is refused with nothing written. So is one whose files together hold more bytes, or
// that holds more files, than the caller's limits allow: a small cabinet can hold gigabytes of zeros.
// Otherwise each file goes to the destination folder plus its stored name, with "\" read as a folder
// separator. Folders are not created: a file whose folder does not exist in the destination is
// skipped, as is one whose destination path would be longer than kMaxCabinetDestination bytes; the
// rest of the cabinet is still extracted.
//
// Nothing is written through a link. The destination folder itself and every folder below it are
// opened without following one (the folders the destination's path passes through are the caller's
// choice and are followed): a destination that is a link is refused with nothing written, and a file
// whose folder is a link (or a file) is skipped like one whose folder is missing. A file already at a
// destination path is replaced, not written over: it is removed first, so that a longer old file
// leaves nothing behind, a read-only one does not block the new version, and a link put there does
// not carry the write elsewhere. Each file gets the stored date and time (local time) as its
// modification time, and its stored read-only attribute takes away its write permissions; the hidden,
// system and archive attributes have no meaning here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The longest destination path (folder, separator and stored name), in bytes.
inline constexpr size_t kMaxCabinetDestination = 255;

// The most one extraction may write: the stored lengths of all the cabinet's files added up, and
// their number (files that are then skipped count too).
struct CabinetLimits {
    uint64_t totalBytes = 0;
    size_t files = 0;
};

enum class CabinetStatus {
    Extracted,   // every file whose folder exists was written
    NotACabinet, // the file cannot be opened or fails the cabinet signature test
    UnsafeNames, // a stored name would leave the destination: nothing written
    TooLarge,    // the files are past the limits: nothing written
    Failed,      // the destination is missing or a link (nothing written), or a file could not be
                 // decoded or written (the files written before it stay)
};

struct CabinetExtraction {
    CabinetStatus status = CabinetStatus::Failed;
    std::vector<std::string> written; // host paths, in cabinet order
    std::vector<std::string> skipped; // stored names not written (missing folder, path too long)
    std::string error;                // what went wrong, for the trace

    bool ok() const { return status == CabinetStatus::Extracted; }
};

// The stored name as a relative host path ("img/a.png"); empty when the name could lead out of the
// destination or names no file. `utf8` says whether the stored name is UTF-8 already; otherwise it is
// read as ISO-8859-1.
std::string cabinetRelativePath(std::string_view storedName, bool utf8);

// Extracts the cabinet at the host path `cabinet` into the existing host folder `destination`, within
// `limits`.
CabinetExtraction extractCabinet(const std::string& cabinet, const std::string& destination,
                                 const CabinetLimits& limits);

} // namespace hv
