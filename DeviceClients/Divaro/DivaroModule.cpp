// The plug-in's exports: one Divaro shared by the spike, field-potential and
// auxiliary-filter devices.

#include "DivaroDialogs.h"

#include "vornus/engine/framework/DeviceClientExports.h"

SYNAPTRA_PLUGIN_EXPORT DeviceClient* CreateDeviceClient(VornusDeviceClientIF* vornusIF) {
  try {
    return divaro::createDeviceClient(vornusIF, divaro_qt::makeUi(vornusIF));
  } catch (...) {
    return nullptr;
  }
}

SYNAPTRA_PLUGIN_EXPORT void DeleteDeviceClient(DeviceClient*) {
  try {
    divaro::deleteDeviceClient();
  } catch (...) {
  }
}
