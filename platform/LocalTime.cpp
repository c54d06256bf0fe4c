/*
 * Converts through localtime_r into a local std::tm, returned by value.
 */
#include "platform/LocalTime.h"

namespace hv {

std::optional<std::tm> localTime(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local))
        return std::nullopt;
    return local;
}

} // namespace hv
