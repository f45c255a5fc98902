// The exports of Emulo.so.

#include "CEmulo.h"

#include "vornus/engine/framework/DeviceClientExports.h"

#include "vornlib/base/VornClock.h"

namespace {

// The module's own copy of the core library keeps a clock of its own.
const bool g_clockReady = InitHighResTimer();

}  // namespace

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    if (!g_clockReady && vornusIF) vornusIF->LogWarning("Failed to init fast timer!");
    return new CEmulo(vornusIF);
  } catch (...) {
    return nullptr;
  }
}

SYNAPTRA_PLUGIN_EXPORT void DeleteDeviceClient(DeviceClient* client) { delete client; }
