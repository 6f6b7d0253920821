/*
 * Settles which display server the user has forced, if any, and whether the environment names a
 * Wayland display.
 */
#include "app/DisplayChoice.h"

namespace app {

DisplayServerChoice chooseDisplayServer(DisplayServer option, const char* environment) {
  if (option != DisplayServer::Automatic) return {option, {}};
  // Set but empty counts as unset, so an empty value gives no warning.
  if (environment == nullptr || *environment == '\0') return {};
  if (const auto server = parseDisplayServer(environment)) return {*server, {}};
  return {DisplayServer::Automatic, "glyphfall: GLYPHFALL_DISPLAY_SERVER: not a display server: '" +
                                        std::string(environment) + "' (x11 or wayland); ignored"};
}

bool waylandNamed(const char* waylandDisplay) { return waylandDisplay != nullptr && *waylandDisplay != '\0'; }

}  // namespace app
