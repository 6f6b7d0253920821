#pragma once
// How the host makes its views: the program passes the plug-in's view, tests a view of their own.
#include <functional>
#include <memory>

#include "host/ScreenSaverView.h"

namespace app {

// A frame in points and the preview flag; none when the view cannot be made.
using ViewFactory = std::function<std::unique_ptr<host::ScreenSaverView>(host::Rect frame, bool isPreview)>;

}  // namespace app
