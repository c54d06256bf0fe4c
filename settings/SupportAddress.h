#pragma once

namespace hv {

// Where users send crash reports and questions: message 1420 names it, and the HTML reports carry
// it in their contact line.
inline constexpr char kSupportAddress[] = "support@norvelle.example";

} // namespace hv
