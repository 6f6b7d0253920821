#pragma once
// The backing scale of the display: GDK_SCALE when set, else the Xft.dpi resource divided by
// 96, else 1. Values that are no positive number are ignored; the others are clamped to 1/16..16.
#include <optional>

typedef struct _XDisplay Display;

namespace app {

// `gdkScale`: the GDK_SCALE value or null; `xftDpi`: the Xft.dpi resource or null.
double backingScaleFrom(const char* gdkScale, const char* xftDpi);

// Reads GDK_SCALE and the display's resource database.
double displayBackingScale(Display* display);

}  // namespace app
