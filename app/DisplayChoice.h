#pragma once
// Which display server the display modes use. The option wins over the environment; what
// neither forces is found at run time: a compositor that answers at $WAYLAND_DISPLAY, else the
// X display.
#include <string>

#include "app/Arguments.h"

namespace app {

struct DisplayServerChoice {
  DisplayServer server = DisplayServer::Automatic;
  // A line for the user when $GLYPHFALL_DISPLAY_SERVER names nothing (then ignored); else empty.
  std::string warning;
};

// `option` from the command line, `environment` the value of GLYPHFALL_DISPLAY_SERVER or null.
DisplayServerChoice chooseDisplayServer(DisplayServer option, const char* environment);

// Whether an automatic choice tries Wayland at all: $WAYLAND_DISPLAY (or null) names a socket.
bool waylandNamed(const char* waylandDisplay);

}  // namespace app
