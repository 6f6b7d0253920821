// The options window's requests and actions: filling it from the store, "OK", "Abbrechen", and
// how a shown window is ended.
#include <gtk/gtk.h>

#include "host/ColorWell.h"
#include "host/GlyphfallView.h"
#include "render/GlyphfallSettings.h"

namespace {
// What a colour without an sRGB form is saved as.
constexpr host::SrgbColor kGreen{0.0, 1.0, 0.0};
}  // namespace

GtkWindow* GlyphfallView::configureSheet() {
  const GlyphfallSettings s = GlyphfallSettings::load();
  if (!sheet) buildConfigWindow();
  if (!sheet) return nullptr;

  if (cbCrt) gtk_check_button_set_active(cbCrt, s.crt);
  if (cbDepth) gtk_check_button_set_active(cbDepth, s.depthBlur);
  if (cbDyn) gtk_check_button_set_active(cbDyn, s.dynamics);
  if (cbMsg) gtk_check_button_set_active(cbMsg, s.messages);
  if (sldSpeed) gtk_range_set_value(sldSpeed, s.speed);
  if (sldDensity) gtk_range_set_value(sldDensity, s.density);
  if (sldSize) gtk_range_set_value(sldSize, s.fontScale);
  if (sldGlow) gtk_range_set_value(sldGlow, s.glow);
  if (sldBloom) gtk_range_set_value(sldBloom, s.bloomStr);
  if (colorWell) host::setColorWellColor(colorWell, {s.colR, s.colG, s.colB});
  return sheet.get();
}

void GlyphfallView::okConfig() {
  // Without the window there are no controls to read: saving would store made-up values.
  if (!sheet) return;
  const host::SrgbColor color = host::colorWellColor(colorWell).value_or(kGreen);

  GlyphfallSettings s = GlyphfallSettings::load();
  s.crt = gtk_check_button_get_active(cbCrt);
  s.depthBlur = gtk_check_button_get_active(cbDepth);
  s.dynamics = gtk_check_button_get_active(cbDyn);
  s.messages = gtk_check_button_get_active(cbMsg);
  s.colR = color.red;
  s.colG = color.green;
  s.colB = color.blue;
  s.speed = gtk_range_get_value(sldSpeed);
  s.density = gtk_range_get_value(sldDensity);
  s.fontScale = gtk_range_get_value(sldSize);
  s.glow = gtk_range_get_value(sldGlow);
  s.bloomStr = gtk_range_get_value(sldBloom);
  s.save();
  // The same record, not read back: the next frame rebuilds with it.
  if (renderer) renderer->apply(s);
  closeSheet();
}

void GlyphfallView::cancelConfig() { closeSheet(); }

void GlyphfallView::closeSheet() {
  if (!sheet) return;
  GtkWindow* window = sheet.get();
  if (gtk_window_get_transient_for(window) != nullptr) {
    // Shown as a sheet on a window of the host's: the host ends it.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    endSheet(window);
  } else {
    // Shown on its own: the host runs a modal loop for it.
    stopModal();
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  }
}
