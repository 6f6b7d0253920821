#pragma once
// The options window's colour well: a colour button that shows an sRGB colour and hands it back
// at full precision when the user left it alone (the widget itself keeps 32-bit floats).
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkRGBA GdkRGBA;

namespace host {

struct SrgbColor {
  double red = 0.0, green = 0.0, blue = 0.0;
  friend bool operator==(const SrgbColor&, const SrgbColor&) = default;
};

// 56 x 26, without alpha.
GtkWidget* newColorWell();
// Shows the colour with alpha 1.
void setColorWellColor(GtkWidget* well, SrgbColor color);
// The colour shown, in sRGB; none when it has no sRGB form.
std::optional<SrgbColor> colorWellColor(GtkWidget* well);

// A GDK colour in sRGB terms; none when a component is not a finite number.
std::optional<SrgbColor> srgbFromRgba(const GdkRGBA& rgba);

}  // namespace host
