// "smbsec.dat" and "smcsec.dat" are files on disk that anyone with access to the data folder can change:
// any bytes must read safely, the records kept from a damaged file must store and read back unchanged,
// and the checkers must cope with whatever times the records carry.

#include "anomaly/MailArchive.h"
#include "anomaly/MailCheckers.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const hv::SmtpListRead read = hv::decodeSmtpList(std::span<const uint8_t>(data, size));
    check(read.records.size() <= read.announced);
    check(read.damaged || read.dropped() == 0);
    // What was kept stores and reads back unchanged, and whole.
    hv::CSMTPList list;
    list.records() = read.records;
    const hv::SmtpListRead back = hv::decodeSmtpList(hv::encodeSmtpList(list));
    check(!back.damaged && back.records == read.records);

    hv::CCheckerList checkers([] { return 1u; });
    checkers.Learn(list);
    std::string text;
    check(checkers.Check(list, text) || text.size() < 256);
    list.pruneOlderThan(86'400);
    list.daysCovered();
    return 0;
}
