#pragma once

// Long and 8.3 short forms of Windows paths (GetLongPathName and GetShortPathName stand-ins).
//
// Host folders have no stored short names, so a short name is derived from the names of the folder it
// is in, the same way every time:
//
// - A name that already is a valid 8.3 name (one to eight characters, optionally a dot and one to
//   three more, all from A-Z a-z 0-9 and $%'-_@~`!(){}^#&) is its own short name, upper-cased.
//   When two such names of a folder differ only in case, the first in byte order keeps it and the
//   others are treated like long names.
// - Any other name is upper-cased; leading dots and all spaces are dropped; the extension is the
//   text after the last remaining dot and every other dot is dropped; + , ; = [ ] and other
//   characters Windows does not allow in a short name, and each non-ASCII (UTF-8) character, become
//   "_". The short name is the first six characters of what is left of the base ("_" when nothing is
//   left), "~N", and a dot with the first three characters of the extension when there is one. The
//   base is cut shorter when N has more digits, so that it and "~N" still fit in eight characters.
// - N counts from 1 over the long names of the folder in byte order, skipping any candidate that is
//   already taken by another name of the folder, so the numbering does not depend on the order in
//   which the host lists the folder.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

bool isValidShortName(std::string_view name);

// Short name of every entry of a folder, keyed by the entry's long name.
std::map<std::string, std::string> shortNamesOf(std::vector<std::string> names);

// The long form of an existing Windows path: every component, written as its long name, its short
// name or in any case, is replaced by its real name on the host. Nothing when the path does not exist.
std::optional<std::string> longPathName(std::string_view windowsPath);

// The short form of an existing Windows path: every component replaced by its short name, the drive
// letter in upper case. Nothing when the path does not exist.
std::optional<std::string> shortPathName(std::string_view windowsPath);

} // namespace hv
