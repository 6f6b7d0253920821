// The options window's requests and actions: filling it from the store, "OK", "Abbrechen", and
// how a shown window is ended.
#include <gtk/gtk.h>

#include "host/ColorWell.h"
#include "host/GlyphfallView.h"
#include "settings/GlyphfallSettings.h"

namespace {
// What a colour without an sRGB form is saved as.
constexpr host::SrgbColor kGreen{0.0, 1.0, 0.0};
}  // namespace

namespace {

std::size_t colorChannel(SettingControl control) {
  return control == SettingControl::ColorRed ? 0 : control == SettingControl::ColorGreen ? 1 : 2;
}

bool isColorChannel(SettingControl control) {
  return control == SettingControl::ColorRed || control == SettingControl::ColorGreen ||
         control == SettingControl::ColorBlue;
}

}  // namespace

GtkWindow* GlyphfallView::configureSheet() {
  const GlyphfallSettings s = GlyphfallSettings::load();
  if (!sheet) buildConfigWindow();
  if (!sheet) return nullptr;

  // Each control is set only when it exists.
  double color[3] = {};
  for (const SettingKey& row : kSettingKeys) {
    if (const auto* flag = std::get_if<bool GlyphfallSettings::*>(&row.field)) {
      if (GtkCheckButton* box = checkBoxFor(row.key)) gtk_check_button_set_active(box, s.*(*flag));
    } else {
      const double value = s.*std::get<double GlyphfallSettings::*>(row.field);
      if (isColorChannel(row.control)) {
        color[colorChannel(row.control)] = value;
      } else if (GtkRange* slider = sliderFor(row.key)) {
        gtk_range_set_value(slider, value);
      }
    }
  }
  if (colorWell) host::setColorWellColor(colorWell, {color[0], color[1], color[2]});
  // Read back rather than copied: a control may hold a value other than the one set (a slider
  // keeps to its range).
  shownInSheet = readControls(s);
  return sheet.get();
}

GlyphfallSettings GlyphfallView::readControls(GlyphfallSettings s) const {
  const host::SrgbColor well = colorWell ? host::colorWellColor(colorWell).value_or(kGreen) : kGreen;
  const double color[3] = {well.red, well.green, well.blue};
  for (const SettingKey& row : kSettingKeys) {
    if (const auto* flag = std::get_if<bool GlyphfallSettings::*>(&row.field)) {
      if (GtkCheckButton* box = checkBoxFor(row.key)) s.*(*flag) = gtk_check_button_get_active(box);
    } else {
      double& value = s.*std::get<double GlyphfallSettings::*>(row.field);
      if (isColorChannel(row.control)) {
        value = color[colorChannel(row.control)];
      } else if (GtkRange* slider = sliderFor(row.key)) {
        // As read: no snapping to steps.
        value = gtk_range_get_value(slider);
      }
    }
  }
  return s;
}

void GlyphfallView::okConfig() {
  // Without the window there are no controls to read: saving would store made-up values.
  if (!sheet) return;
  const GlyphfallSettings s = readControls(GlyphfallSettings::load());
  // A setting the user changed takes over from the command line's; the colour is one control,
  // so a new colour replaces all three channels.
  bool colorChanged = false;
  for (const SettingKey& row : kSettingKeys) {
    const bool changed = std::visit([&](auto field) { return s.*field != shownInSheet.*field; }, row.field);
    if (!changed) continue;
    if (isColorChannel(row.control))
      colorChanged = true;
    else
      options.settings.drop(row.key);
  }
  if (colorChanged)
    for (const SettingKey& row : kSettingKeys)
      if (isColorChannel(row.control)) options.settings.drop(row.key);
  saveFailed = !s.save();
  // The same record, not read back: the next frame rebuilds with it.
  if (renderer) renderer->apply(options.settings.over(s));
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
