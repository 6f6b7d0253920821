// Implements: the colour well on GtkColorButton, the colour widget GTK 4.8 offers; its
// successor (GtkColorDialogButton) arrives with GTK 4.10, which deprecates this one.
#include "host/ColorWell.h"

#include <gtk/gtk.h>

#include <cfloat>
#include <cmath>

namespace host {

namespace {

// The exact colour last shown, so an untouched well reads back what the store held.
const char* const kShownColorKey = "glyphfall-shown-srgb";

// The nearest float; a finite value beyond the float range gives the largest float instead of
// the undefined overflow of a plain conversion.
float narrow(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return value > 0.0 ? FLT_MAX : -FLT_MAX;
  return static_cast<float>(value);
}

bool showsExactly(const SrgbColor& color, const GdkRGBA& rgba) {
  return narrow(color.red) == rgba.red && narrow(color.green) == rgba.green && narrow(color.blue) == rgba.blue;
}

// A size request only raises the minimum, and the colour button's inner button is taller than 26
// points in the default theme (its minimum height plus vertical padding: 34). Wells drop both,
// so the request decides the height. Installed once per display.
void styleWellsOn(GdkDisplay* display) {
  static const char* const kProviderKey = "glyphfall-color-well-css";
  if (display == nullptr || g_object_get_data(G_OBJECT(display), kProviderKey) != nullptr) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      provider, "colorbutton.glyphfall-well > button { min-height: 0; padding-top: 0; padding-bottom: 0; }", -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(display), kProviderKey, provider, g_object_unref);
}

}  // namespace

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkWidget* newColorWell() {
  GtkWidget* well = gtk_color_button_new();
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(well), FALSE);
  gtk_widget_set_size_request(well, 56, 26);
  gtk_widget_add_css_class(well, "glyphfall-well");
  styleWellsOn(gtk_widget_get_display(well));
  // Not stretched by a taller row.
  gtk_widget_set_valign(well, GTK_ALIGN_CENTER);
  return well;
}

void setColorWellColor(GtkWidget* well, SrgbColor color) {
  const GdkRGBA rgba{narrow(color.red), narrow(color.green), narrow(color.blue), 1.0f};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(well), &rgba);
  g_object_set_data_full(G_OBJECT(well), kShownColorKey, new SrgbColor(color),
                         [](gpointer data) { delete static_cast<SrgbColor*>(data); });
}

std::optional<SrgbColor> colorWellColor(GtkWidget* well) {
  GdkRGBA rgba{};
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(well), &rgba);
  const auto* shown = static_cast<const SrgbColor*>(g_object_get_data(G_OBJECT(well), kShownColorKey));
  if (shown != nullptr && showsExactly(*shown, rgba)) return srgbFromRgba(rgba) ? std::optional(*shown) : std::nullopt;
  return srgbFromRgba(rgba);
}

G_GNUC_END_IGNORE_DEPRECATIONS

std::optional<SrgbColor> srgbFromRgba(const GdkRGBA& rgba) {
  // GDK colours are sRGB already; only a colour that is not a number has no sRGB form.
  if (!std::isfinite(rgba.red) || !std::isfinite(rgba.green) || !std::isfinite(rgba.blue)) return std::nullopt;
  return SrgbColor{rgba.red, rgba.green, rgba.blue};
}

}  // namespace host
