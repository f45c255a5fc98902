// The exports of Emulo.so.

#include "CEmulo.h"

#include "vornus/engine/framework/DeviceClientExports.h"

#include <new>

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    return new CEmulo(vornusIF);
  } catch (...) {
    return nullptr;
  }
}

SYNAPTRA_PLUGIN_EXPORT void DeleteDeviceClient(DeviceClient* client) { delete client; }
