#pragma once
// The two functions a plug-in module exports, by these names, with C
// linkage. CreateDeviceClient is required and returns a new client (null on
// failure); DeleteDeviceClient is optional and destroys what Create made
// (without it the server deletes the client through its virtual
// destructor). No exception may leave either.

#include "vornus/engine/framework/DeviceClient.h"

#define SYNAPTRA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

using CreateDeviceClientFn = DeviceClient* (*)(VornusDeviceClientIF* vornusIF);
using DeleteDeviceClientFn = void (*)(DeviceClient* client);

inline constexpr const char* kCreateDeviceClientName = "CreateDeviceClient";
inline constexpr const char* kDeleteDeviceClientName = "DeleteDeviceClient";
