// "smbsec.dat" and "smcsec.dat" are files on disk that anyone with access to the data folder can change:
// any bytes must read safely, what is read must store and read back unchanged, and the checkers must
// cope with whatever times and kinds the records carry.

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
    const auto records = hv::decodeSmtpList(std::span<const uint8_t>(data, size));
    if (!records)
        return 0;
    hv::CSMTPList list;
    list.records() = *records;
    const auto back = hv::decodeSmtpList(hv::encodeSmtpList(list));
    check(back && *back == *records);

    hv::CCheckerList checkers([] { return 1u; });
    checkers.Learn(list);
    std::string text;
    check(checkers.Check(list, text) || text.size() < 256);
    list.pruneOlderThan(86'400);
    list.daysCovered();
    return 0;
}
