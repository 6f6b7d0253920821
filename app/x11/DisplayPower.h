#pragma once
// Implements: whether the display is in a DPMS power-saving state (standby, suspend or off), on
// servers with the DPMS extension. Not here: any notice of a change; the extension sends no
// events, so the run loop asks now and then.
namespace app {

class XConnection;

// False when the server has no DPMS extension.
bool displayPowerKnown(XConnection& connection);
// True in standby, suspend or off while DPMS is enabled; false otherwise or without the extension.
bool displayAsleep(XConnection& connection);

}  // namespace app
