// What passes between the engine and the port monitor lives in the
// package's shared contract; the stand-in uses it under its own names.
#pragma once

#include "korv/monitor_contract.h"

namespace korv::portmon {

using ::PORT_PARAM_INPUT;
using ::PORT_RECORD;
using ::PORTCTL_CONNECT;
using ::PORTCTL_DEVICE_ID;
using ::PORTCTL_DISCONNECT;
using ::PORTCTL_GET_PORT_RECORD;
using ::PORTCTL_GET_PORT_TYPE;
using ::PORTCTL_RESET;
using ::PORTCTL_SET_PARAM;
using ::PORTCTL_SET_PORT_RECORD;
using ::PORTCTL_WRITE_DATA;
using PortFunctions = ::MONITOR;

inline constexpr DWORD kAdapterUnreachable = PORT_ERR_ADAPTER_UNREACHABLE;
inline constexpr BYTE kParamMarker = PORT_PARAM_MARKER;

// Port types 0-7 as GetPrinterDataFromPort(PORTCTL_GET_PORT_TYPE) answers them:
// 0 unusable; 2 band data through PORTCTL_WRITE_DATA; 3 network adapter
// (connect, disconnect, held pages); 4-6 replies polled with ReadPort
// (TRUE with 0 bytes = nothing yet); 5 and 6 also take writes in pieces.
inline constexpr DWORD kPortTypeCount = 8;

}  // namespace korv::portmon
