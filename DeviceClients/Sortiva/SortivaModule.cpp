// The plug-in's entry point. There is no DeleteDeviceClient: the server
// deletes the client through its virtual destructor.

#include "DeviceClients/Sortiva/Sortiva.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/framework/DeviceClientExports.h"

#include <new>

namespace {

// The module's own copy of the clock, set up once when it is loaded.
struct ClockInit {
  ClockInit() {
    if (!InitHighResTimer()) VORN_LOG(0, "Failed to init fast timer!");
  }
} g_clockInit;

}  // namespace

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    return new Sortiva(vornusIF);
  } catch (...) {
    return nullptr;
  }
}
