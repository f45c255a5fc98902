#pragma once
// The Qt face of the plug-in: its three settings dialogs and its message
// boxes. Without a widget application (the headless server, tests) the
// messages are logged and the questions answered No.

#include "Divaro.h"

class VornusDeviceClientIF;

namespace divaro_qt {

DivaroUi makeUi(VornusDeviceClientIF* vornusIF);

}  // namespace divaro_qt
