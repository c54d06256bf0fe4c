#pragma once

// The control codes that only read or change the driver's own state (its tables, mode, switches,
// lists and the shared permission block), answered the same way by every host. The codes that ask
// about the machine (port owners, parents, paths, object names) and the verdicts are the host's.

#include "driver/DeviceProtocol.h"
#include "filterdriver/DriverState.h"

#include <optional>

namespace hv::filterdriver {

constexpr uint32_t kMaxFilterMode = 3;

// The answer to a request of one of those codes, whose sizes have been checked; nothing for any
// other code. `descriptor` is the one passed with the request, or -1.
std::optional<ReplyFrame> answerStateRequest(DriverState& state, const RequestFrame& request, int descriptor);

} // namespace hv::filterdriver
