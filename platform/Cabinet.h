#pragma once

// Extraction of one Microsoft Cabinet (MS-CAB) file into a folder, the form skins come in. Any
// compression the format defines is read (libmspack does the decoding).
//
// A cabinet comes from outside the program, so its stored names are checked before anything is
// written: a name that is absolute, carries a drive or a colon, or has an empty, "." or ".." component
// (with "\" and "/" both taken as separators) could place a file outside the destination, and the
// whole cabinet is refused with nothing written. Otherwise each file goes to the destination folder
// plus its stored name, with "\" read as a folder separator. Folders are not created: a file whose
// folder does not exist in the destination is skipped, as is one whose destination path would be
// longer than kMaxCabinetDestination bytes; the rest of the cabinet is still extracted.
//
// A file already at a destination path is replaced, not written over: it is removed first, so that a
// longer old file leaves nothing behind, a read-only one does not block the new version, and a link
// put there does not carry the write elsewhere. Each file gets the stored date and time (local time)
// as its modification time, and its stored read-only attribute takes away its write permissions; the
// hidden, system and archive attributes have no meaning here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// The longest destination path (folder, separator and stored name), in bytes.
inline constexpr size_t kMaxCabinetDestination = 255;

enum class CabinetStatus {
    Extracted,   // every file whose folder exists was written
    NotACabinet, // the file cannot be opened or fails the cabinet signature test
    UnsafeNames, // a stored name would leave the destination: nothing written
    Failed,      // a file could not be decoded or written; the files written before it stay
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

// Extracts the cabinet at the host path `cabinet` into the existing host folder `destination`.
CabinetExtraction extractCabinet(const std::string& cabinet, const std::string& destination);

} // namespace hv
