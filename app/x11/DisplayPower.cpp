/*
 * Asks the X server for its DPMS state afresh on each call, keeping nothing in between.
 */
#include "app/x11/DisplayPower.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "app/x11/XConnection.h"

namespace app {

bool displayPowerKnown(XConnection& connection) {
  int eventBase = 0, errorBase = 0;
  // A server can have the extension yet no DPMS-capable display, so both must hold.
  return DPMSQueryExtension(connection.display(), &eventBase, &errorBase) && DPMSCapable(connection.display());
}

bool displayAsleep(XConnection& connection) {
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (!DPMSInfo(connection.display(), &level, &enabled)) return false;
  return enabled && level != DPMSModeOn;
}

}  // namespace app
