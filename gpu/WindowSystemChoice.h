#pragma once
// Which display server the program talks to, decided once by one rule that the host and the
// device choice share: GLYPHFALL_DISPLAY_SERVER = `x11` or `wayland` when set to one of them,
// else Wayland when WAYLAND_DISPLAY is set (and not empty), else X11.
#include <cstdlib>
#include <string_view>

#include "gpu/WindowSurface.h"

namespace gpu {

// The rule on given values of the two variables (null for unset).
inline NativeWindow::System windowSystemChoice(const char* displayServer, const char* waylandDisplay) {
  const std::string_view forced = displayServer ? displayServer : "";
  if (forced == "x11") return NativeWindow::System::X11;
  if (forced == "wayland") return NativeWindow::System::Wayland;
  return waylandDisplay && *waylandDisplay ? NativeWindow::System::Wayland : NativeWindow::System::X11;
}

// The rule on this process's environment.
inline NativeWindow::System windowSystemChoice() {
  return windowSystemChoice(std::getenv("GLYPHFALL_DISPLAY_SERVER"), std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace gpu
