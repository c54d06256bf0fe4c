#pragma once

// The host socket's requests answered from a HostServices: the process, endpoint and routing tables,
// name resolution, ending and suspending processes, thread owners and module files. A request of an
// unknown code gets UnknownCode, an input of the wrong size or an answer larger than the request's
// capacity BadSize, and a service that cannot answer Failed.

#include "driver/DeviceProtocol.h"
#include "platform/HostServices.h"

namespace hv::filterdriver {

ReplyFrame answerHostRequest(HostServices& services, const RequestFrame& request);

} // namespace hv::filterdriver
