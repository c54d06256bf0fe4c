#pragma once

// The named events through which the controller and the product's other components signal each
// other. The first two belong to the controller; the others are created by another component and
// are only set here, when that component holds them.

namespace hv {

// Set by a second start: the running instance brings its main window to the front.
inline constexpr char kInstanceEventName[] = "Global\\{CE331762-EB85-4ce0-B8D4-040E24567315}";
// Exists while the controller runs; never set.
inline constexpr char kAliveEventName[] = "Global\\HV_STILL_ALIVE";
// Set at exit, before and after saving. Start-up also waits for its owner to hold it.
inline constexpr char kExitEventName[] = "Global\\{300F4FDF-D6A1-46e8-A482-E3FCA2865FE9}";
// Set when the rule base is loaded and whenever filtering is switched on (modes 1, 2, 3).
inline constexpr char kFilteringOnEventName[] = "Global\\{2A8F2A13-9454-4835-907B-1E73F9728757}";
// Set at exit and whenever filtering is switched off (mode 0).
inline constexpr char kFilteringOffEventName[] = "Global\\{08E246FF-9A6D-4cfc-BF39-3047FA533025}";
// Set when the desktop session ends.
inline constexpr char kSessionEndEventName[] = "Global\\{F13802E2-6141-491d-8924-B6F5ACB03F4F}";
// Set once start-up has started its threads.
inline constexpr char kStartedEventName[] = "Global\\{A2B68145-5F18-4e04-BEA3-2EFDA3301D89}";

} // namespace hv
