// Implements: the options window's widget tree in GTK 4: two rows of check boxes, five sliders,
// the colour well and the button row, OK as the default widget, Return bound to it.
// Not here: presenting the window, which is the host's part.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "host/ColorWell.h"
#include "host/GlyphfallView.h"
#include "settings/GlyphfallSettings.h"

namespace {

constexpr int kLabelWidth = 88;
constexpr int kSliderWidth = 220;
constexpr int kRowSpacing = 12;
constexpr int kSwitchSpacing = 20;
constexpr int kInset = 20;

// Continuous like the platform's slider: no value drawn, no rounding of what the user sets.
// It starts at its minimum.
GtkRange* newSlider(const SettingKey& setting) {
  const double lower = setting.sliderMin;
  const double upper = setting.sliderMax;
  const double span = upper - lower;
  // Page size 0, so the whole range up to `upper` can be set.
  GtkAdjustment* adjustment = gtk_adjustment_new(lower, lower, upper, span / 100.0, span / 10.0, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adjustment);
  gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
  gtk_range_set_round_digits(GTK_RANGE(scale), -1);
  gtk_widget_set_size_request(scale, kSliderWidth, -1);
  return GTK_RANGE(scale);
}

GtkWidget* switchRow(GtkCheckButton* left, GtkCheckButton* right) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSwitchSpacing);
  // Both check boxes get the same width.
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(left));
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(right));
  return row;
}

gboolean activateWidget(GtkWidget*, GVariant*, gpointer button) {
  gtk_widget_activate(GTK_WIDGET(button));
  return TRUE;
}

// Return and Enter press OK wherever the focus is, as a default button answers Return.
void bindReturnTo(GtkWindow* window, GtkWidget* button) {
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(shortcuts),
      gtk_shortcut_new(gtk_alternative_trigger_new(gtk_keyval_trigger_new(GDK_KEY_Return, GdkModifierType(0)),
                                                   gtk_keyval_trigger_new(GDK_KEY_KP_Enter, GdkModifierType(0))),
                       gtk_callback_action_new(activateWidget, button, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

// Docks and menus tie a window to its desktop entry by its X class and Wayland app id, which
// GTK takes from the program's name. False when GTK has no display.
bool initialiseGtk() {
  const char* id = GlyphfallSettings::moduleName().c_str();
  if (!g_get_prgname()) g_set_prgname(id);
  if (!gtk_init_check()) return false;
#ifdef GDK_WINDOWING_X11
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
    gdk_x11_display_set_program_class(display, id);
#endif
  return true;
}

GtkWindow* newOptionsWindow() {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "Glyphfall \u2013 Optionen");
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  // Closing only hides: the view keeps the window for later requests.
  gtk_window_set_hide_on_close(window, TRUE);
  return window;
}

GtkCheckButton* newCheckBox(const char* title) { return GTK_CHECK_BUTTON(gtk_check_button_new_with_label(title)); }

// The label right-aligned in a column of its own width, then the control.
GtkWidget* labelledRow(const char* title, GtkWidget* control) {
  GtkWidget* label = gtk_label_new(title);
  gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  gtk_widget_set_size_request(label, kLabelWidth, -1);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kRowSpacing);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(box), label);
  gtk_box_append(GTK_BOX(box), control);
  return box;
}

}  // namespace

// Where each setting's control sits among the view's fields. A new setting's control gets its
// place here and in the layout below.
GtkCheckButton* GlyphfallView::checkBoxFor(std::string_view key) const {
  static constexpr struct {
    std::string_view key;
    GtkCheckButton* GlyphfallView::*field;
  } places[] = {{"crt", &GlyphfallView::cbCrt},
                {"depthBlur", &GlyphfallView::cbDepth},
                {"dynamics", &GlyphfallView::cbDyn},
                {"messages", &GlyphfallView::cbMsg}};
  for (const auto& place : places)
    if (place.key == key) return this->*place.field;
  return nullptr;
}

GtkRange* GlyphfallView::sliderFor(std::string_view key) const {
  static constexpr struct {
    std::string_view key;
    GtkRange* GlyphfallView::*field;
  } places[] = {{"speed", &GlyphfallView::sldSpeed},
                {"density", &GlyphfallView::sldDensity},
                {"fontScale", &GlyphfallView::sldSize},
                {"glow", &GlyphfallView::sldGlow},
                {"bloomStr", &GlyphfallView::sldBloom}};
  for (const auto& place : places)
    if (place.key == key) return this->*place.field;
  return nullptr;
}

void GlyphfallView::buildConfigWindow() {
  if (!initialiseGtk()) return;
  GtkWindow* window = newOptionsWindow();
  makeControls();
  GtkWidget* buttons = newButtonRow(window);
  // The window takes the natural size of its content, and cannot be resized.
  gtk_window_set_child(window, layOut(buttons));

  // A close by the window manager despite the missing close button acts as "Abbrechen".
  g_signal_connect_swapped(window, "close-request", G_CALLBACK(+[](GlyphfallView* view) -> gboolean {
                             view->cancelConfig();
                             return TRUE;
                           }),
                           this);

  sheet = host::WindowHandle(window);
}

void GlyphfallView::makeControls() {
  cbCrt = newCheckBox("CRT-Look");
  cbDepth = newCheckBox("Tiefe");
  cbDyn = newCheckBox("Dynamik");
  cbMsg = newCheckBox("Meldungen");

  using S = GlyphfallSettings;
  sldSpeed = newSlider(settingKey(&S::speed));
  sldDensity = newSlider(settingKey(&S::density));
  sldSize = newSlider(settingKey(&S::fontScale));
  sldGlow = newSlider(settingKey(&S::glow));
  sldBloom = newSlider(settingKey(&S::bloomStr));

  colorWell = host::newColorWell();
  // Keeps its own size rather than the row's height.
  gtk_widget_set_halign(colorWell, GTK_ALIGN_START);
}

GtkWidget* GlyphfallView::newButtonRow(GtkWindow* window) {
  GtkWidget* cancel = gtk_button_new_with_label("Abbrechen");
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(+[](GlyphfallView* view) { view->cancelConfig(); }), this);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(+[](GlyphfallView* view) { view->okConfig(); }), this);
  gtk_window_set_default_widget(window, ok);
  bindReturnTo(window, ok);

  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, TRUE);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kRowSpacing);
  gtk_box_append(GTK_BOX(buttons), spacer);
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), ok);
  return buttons;
}

GtkWidget* GlyphfallView::layOut(GtkWidget* buttons) {
  struct Labelled {
    const char* title;
    GtkWidget* control;
  };
  const Labelled labelled[] = {
      {"Tempo", GTK_WIDGET(sldSpeed)}, {"Dichte", GTK_WIDGET(sldDensity)}, {"Größe", GTK_WIDGET(sldSize)},
      {"Glow", GTK_WIDGET(sldGlow)},   {"Bloom", GTK_WIDGET(sldBloom)},    {"Farbe", colorWell},
  };

  GtkWidget* main = gtk_box_new(GTK_ORIENTATION_VERTICAL, kRowSpacing);
  gtk_widget_set_margin_top(main, kInset);
  gtk_widget_set_margin_bottom(main, kInset);
  gtk_widget_set_margin_start(main, kInset);
  gtk_widget_set_margin_end(main, kInset);
  // Rows sit at the leading edge; only the button row spans the width inside the insets.
  for (GtkWidget* switches : {switchRow(cbCrt, cbDepth), switchRow(cbDyn, cbMsg)}) {
    gtk_widget_set_halign(switches, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(main), switches);
  }
  for (const auto& [title, control] : labelled) {
    GtkWidget* row = labelledRow(title, control);
    gtk_widget_set_halign(row, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(main), row);
  }
  gtk_widget_set_halign(buttons, GTK_ALIGN_FILL);
  gtk_box_append(GTK_BOX(main), buttons);
  return main;
}
