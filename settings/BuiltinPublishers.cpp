/*
 * Supplies the built-in publisher names, once as a fixed table and once as a set. The set is what
 * the Publishers row of the general settings uses, both for a new object and when a load finds no
 * stored list or an empty one.
 */
#include "settings/BuiltinPublishers.h"

namespace hv {

const std::array<const char*, kBuiltinPublisherCount>& builtinPublisherNames() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The count must match kBuiltinPublisherCount: one name too many does not compile, and
    // one too few leaves a null pointer at the end, which builtinPublisherSet cannot turn into a
    // string.
    static const std::array<const char*, kBuiltinPublisherCount> names = {
        "Microsoft Corporation",
        "Microsoft Windows Component Publisher",
        "Microsoft Windows XP Publisher",
        "Microsoft Corp. and Executive Software International, Inc.",
        "NVL, Inc.",
        "CA",
        "Symantec Corporation",
        "Webroot Software, Inc.",
        "McAfee, Inc.",
        "Adobe Systems, Incorporated",
        "NVIDIA Corporation",
        "Mozilla Corporation",
        "Apple Inc.",
        "Logitech",
        "WebEx Communications Inc.",
        "Cisco Systems, Inc.",
        "RealNetworks, Inc.",
        "Intuit Inc.",
        "VANTAGE TECHNOLOGIES SYSTEMS INTEGRATION LLC",
        "Intuit, Inc.",
        "Electronic Arts",
        "Blizzard Entertainment",
        "Sonic Solutions",
        "MainConcept AG",
        "InterActual Technologies INC",
        "DivX, Inc.",
        "Google Inc",
        "Google Inc.",
        "Intel Corporation",
        "Hewlett-Packard",
        "Hewlett-Packard Company",
        "SoftThinks",
        "Xceed Software Inc.",
        "Agere Systems",
        "SRS Labs, Inc",
        "InterActual Technologies INC",
        "Sun Microsystems, Inc.",
        "Adobe Systems Incorporated",
        "CyberLink",
        "SoftwareShield Technologies Inc.",
        "Sonic Solutions",
        "Conexant Systems, Inc.",
        "InstallShield Software Corporation",
        "GEAR Software Inc.",
        "Symantec Corporation",
        "WildTangent Inc.",
        "muvee Technologies Pte Ltd",
        "Macrovision Corporation",
        "Alps Electric Co., LTD.",
        "Broadcom Corporation",
        "CANON INC.",
    };
    return names;
}

std::set<std::string> builtinPublisherSet() {
    const auto& names = builtinPublisherNames();
    // Each pointer becomes a std::string, so names are compared by text and not by address. Three
    // names occur twice, so 51 entries give 48. Spellings that differ by a comma or full stop
    // remain separate.
    return std::set<std::string>(names.begin(), names.end());
}

} // namespace hv
