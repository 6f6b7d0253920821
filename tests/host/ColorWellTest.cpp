/*
 * Checks how colours pass between the host's sRGB doubles and the float RGBA of a GTK colour
 * chooser. The first test converts plain structs and needs no display; the others show a colour in
 * a real well, may pick another as a user would, read it back, and skip where GTK has no display.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cmath>
#include <limits>

#include "host/ColorWell.h"

TEST(ColorWell, OnlyAColourOfFiniteComponentsHasAnSrgbForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 1.5 lies outside the usual range of 0 to 1 and still passes unclamped: being finite is enough.
  EXPECT_EQ(host::srgbFromRgba(GdkRGBA{0.25f, 0.5f, 1.5f, 1.0f}), (host::SrgbColor{0.25, 0.5, 1.5}));
  for (const GdkRGBA& rgba :
       {GdkRGBA{nan, 0.5f, 0.5f, 1.0f}, GdkRGBA{0.5f, inf, 0.5f, 1.0f}, GdkRGBA{0.5f, 0.5f, -inf, 1.0f}}) {
    EXPECT_FALSE(host::srgbFromRgba(rgba));
  }
}

#include "tests/host/GtkDisplay.h"

namespace {

// A well in a tree of its own, released with the test.
struct Well {
  // A new widget's reference is floating; sinking it makes it the struct's own, so the
  // destructor's unref releases a well that has no parent.
  Well() : widget(GTK_WIDGET(g_object_ref_sink(host::newColorWell()))) {}
  ~Well() { g_object_unref(widget); }
  GtkWidget* widget;
};

void pick(GtkWidget* well, GdkRGBA rgba) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(well), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

TEST(ColorWell, AnUntouchedWellGivesBackTheExactColourShown) {
  GLYPHFALL_REQUIRE_GTK();
  Well well;
  host::setColorWellColor(well.widget, {0.1, 1.0, 0.35});
  // The widget keeps floats; 0.1f is not 0.1.
  EXPECT_EQ(host::colorWellColor(well.widget), (host::SrgbColor{0.1, 1.0, 0.35}));
}

TEST(ColorWell, APickedColourReadsAtTheWidgetsPrecision) {
  GLYPHFALL_REQUIRE_GTK();
  Well well;
  host::setColorWellColor(well.widget, {0.1, 1.0, 0.35});
  pick(well.widget, GdkRGBA{0.2f, 0.4f, 0.6f, 1.0f});
  // Float literals on purpose: 0.2f widened to double is about 0.200000003 and would not equal
  // 0.2.
  EXPECT_EQ(host::colorWellColor(well.widget), (host::SrgbColor{0.2f, 0.4f, 0.6f}));
}

TEST(ColorWell, AColourThatIsNotANumberHasNoSrgbForm) {
  GLYPHFALL_REQUIRE_GTK();
  Well well;
  host::setColorWellColor(well.widget, {std::nan(""), 1.0, 0.35});
  EXPECT_FALSE(host::colorWellColor(well.widget));
}
