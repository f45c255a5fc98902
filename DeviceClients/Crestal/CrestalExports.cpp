// The module's entry point. No DeleteDeviceClient: the server deletes the
// client through its virtual destructor.

#include "Crestal.h"

#include "vornus/engine/framework/DeviceClientExports.h"

#include <new>

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    return new Crestal(vornusIF);
  } catch (...) {
    return nullptr;
  }
}
