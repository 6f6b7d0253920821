/*
 * Drives the options window of a view with real GTK widgets and compares what the controls show,
 * what the store holds and what the renderer uses. The fixture gives each test a fresh view whose
 * handlers record whether the window ended as a modal window or as a sheet. A typical test may
 * store settings, requests the window with configureSheet, changes controls, and ends it through a
 * button, okConfig or cancelConfig before it reads the settings back. The helpers find widgets by
 * their place in the window's tree, so they depend on the order of its rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/GlyphfallView.h"
#include "settings/GlyphfallSettings.h"
#include "settings/SettingsOverride.h"
#include "settings/UserDefaults.h"
#include "tests/host/GlyphfallViewTestAccess.h"
#include "tests/host/GtkDisplay.h"
#include "tests/settings/ConfigHome.h"
#include "tests/support/RendererTestAccess.h"

namespace {

using View = GlyphfallViewTestAccess;
using Renderer = GlyphfallRendererTestAccess;

// The pointers are borrowed and take no reference, so they hold only while the tree keeps these
// widgets. Sibling order is the order in which a box lays out its children, which lets the tests
// address rows and labels by index.
std::vector<GtkWidget*> childrenOf(GtkWidget* widget) {
  std::vector<GtkWidget*> children;
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c != nullptr; c = gtk_widget_get_next_sibling(c))
    children.push_back(c);
  return children;
}

// What a row shows, in order: label texts, check box and button titles, and the kind of the rest.
std::vector<std::string> describeRow(GtkWidget* row) {
  std::vector<std::string> parts;
  for (GtkWidget* w : childrenOf(row)) {
    if (GTK_IS_CHECK_BUTTON(w)) {
      parts.push_back(std::string("check:") + gtk_check_button_get_label(GTK_CHECK_BUTTON(w)));
    } else if (GTK_IS_LABEL(w)) {
      parts.push_back(std::string("label:") + gtk_label_get_text(GTK_LABEL(w)));
    } else if (GTK_IS_SCALE(w)) {
      GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(w));
      // std::to_string writes six decimals and the first three characters keep one of them: 2.5
      // becomes "2.500000" and then "2.5". This suits limits from 0 to below 10; a 10.5 would be
      // cut to "10.".
      parts.push_back("slider:" + std::to_string(gtk_adjustment_get_lower(a)).substr(0, 3) + "-" +
                      std::to_string(gtk_adjustment_get_upper(a)).substr(0, 3));
    } else if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr) {
      parts.push_back(std::string("button:") + gtk_button_get_label(GTK_BUTTON(w)));
    } else {
      // Widgets without a text of their own are told by type: the colour well gives
      // "GtkColorButton", the box in front of the two buttons "GtkBox".
      parts.push_back(G_OBJECT_TYPE_NAME(w));
    }
  }
  return parts;
}

// Takes the last child of the window's content as the button row, so a row added below it would
// break the search. The content needs at least one child, as back() on an empty vector is
// undefined. g_strcmp0 accepts a null label, so a button without text just does not match. An
// unknown title gives null.
GtkWidget* buttonLabelled(GtkWindow* window, const char* title) {
  GtkWidget* buttonRow = childrenOf(gtk_window_get_child(window)).back();
  for (GtkWidget* w : childrenOf(buttonRow)) {
    if (GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), title) == 0) return w;
  }
  return nullptr;
}

// The rectangle is in the target's coordinates, so widgets in different rows can be compared once
// they share a target. A failure is recorded with EXPECT because ASSERT cannot be used in a
// function that returns a value.
graphene_rect_t boundsIn(GtkWidget* widget, GtkWidget* target) {
  graphene_rect_t bounds;
  EXPECT_TRUE(gtk_widget_compute_bounds(widget, target, &bounds));
  return bounds;
}

// Presenting only asks for the window; mapping and layout happen in later turns of the main loop,
// which iterateUntil runs for up to two seconds. A failed ASSERT here leaves this helper alone:
// the calling test goes on with the failure recorded.
void showAndWait(GtkWindow* window) {
  gtk_window_present(window);
  // Mapped and laid out.
  ASSERT_TRUE(iterateUntil([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_width(gtk_window_get_child(window)) > 0;
  }));
}

// As a click does it.
void press(GtkWidget* button) {
  ASSERT_NE(button, nullptr);
  // The handlers run before the emission returns, so a test can check the outcome on the next
  // line, even for a window that was never presented.
  g_signal_emit_by_name(button, "clicked");
}

class OptionsWindowTest : public ConfigHome {
 protected:
  void SetUp() override {
    // The base is set up before the view is made, because a view takes in the stored settings on
    // creation.
    ConfigHome::SetUp();
    // The skip returns from SetUp with the view still null. GoogleTest then leaves out the test
    // body, so the tests can use the view without a check.
    GLYPHFALL_REQUIRE_GTK();
    view = GlyphfallView::create(host::Rect{0, 0, 640, 400}, false);
    ASSERT_TRUE(view);
    view->setStopModalHandler([this] { ++modalStops; });
    view->setEndSheetHandler([this](GtkWindow* ended) { endedSheets.push_back(ended); });
  }

  // Only names the path; the file need not exist. Tests take its absence as proof that nothing was
  // saved.
  std::filesystem::path settingsFile() const { return moduleFile("org.glyphfall.Glyphfall"); }

  std::unique_ptr<GlyphfallView> view;
  // An end without a parent window is counted here, an end as a sheet goes into endedSheets. A
  // close is expected to touch one of the two and leave the other alone.
  int modalStops = 0;
  std::vector<GtkWindow*> endedSheets;
};

}  // namespace

TEST_F(OptionsWindowTest, ShowsTheNineRowsInOrderWithTheirLabelsAndRanges) {
  GtkWindow* window = view->configureSheet();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(view->hasConfigureSheet());
  EXPECT_STREQ(gtk_window_get_title(window), "Glyphfall \xE2\x80\x93 Optionen");
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_FALSE(gtk_window_get_deletable(window));

  GtkWidget* main = gtk_window_get_child(window);
  ASSERT_TRUE(GTK_IS_BOX(main));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(main)), GTK_ORIENTATION_VERTICAL);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(main)), 12);
  EXPECT_EQ(gtk_widget_get_margin_top(main), 20);
  EXPECT_EQ(gtk_widget_get_margin_bottom(main), 20);
  EXPECT_EQ(gtk_widget_get_margin_start(main), 20);
  EXPECT_EQ(gtk_widget_get_margin_end(main), 20);

  // The label with the escapes is split before its last letter because a hex escape takes in every
  // hex digit that follows, and "e" is one: joined, \x9F and the letter would be read as a single
  // number too large for a char.
  const std::vector<std::vector<std::string>> expected = {
      {"check:CRT-Look", "check:Tiefe"},
      {"check:Dynamik", "check:Meldungen"},
      {"label:Tempo", "slider:0.3-2.5"},
      {"label:Dichte", "slider:0.3-1.0"},
      {"label:Gr\xC3\xB6\xC3\x9F"
       "e",
       "slider:0.6-1.8"},
      {"label:Glow", "slider:0.0-1.0"},
      {"label:Bloom", "slider:0.0-2.0"},
      {"label:Farbe", "GtkColorButton"},
      {"GtkBox", "button:Abbrechen", "button:OK"},
  };
  const auto rows = childrenOf(main);
  // Has to be an ASSERT: the loops below and rows[8] index by position and would run past the end
  // if a row were missing.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(describeRow(rows[i]), expected[i]) << "row " << i;

  for (std::size_t i : {0u, 1u}) {
    EXPECT_TRUE(gtk_box_get_homogeneous(GTK_BOX(rows[i])));
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(rows[i])), 20);
  }
  // Rows 2 to 7 are those with a label in front, five sliders and the colour. An xalign of 1.0
  // puts the text at the right end of its 88 pixels, next to the control.
  for (std::size_t i = 2; i < 8; ++i) {
    GtkWidget* label = childrenOf(rows[i])[0];
    int width = 0;
    gtk_widget_get_size_request(label, &width, nullptr);
    EXPECT_EQ(width, 88);
    EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(label)), 1.0f);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(rows[i])), 12);
  }
  // Size requests are plain properties and can be read without showing the window. They are
  // minimums; the sizes really given to the labels and the well are measured in the next test.
  for (GtkRange* slider : {View::sldSpeed(*view), View::sldDensity(*view), View::sldSize(*view), View::sldGlow(*view),
                           View::sldBloom(*view)}) {
    int width = 0;
    gtk_widget_get_size_request(GTK_WIDGET(slider), &width, nullptr);
    EXPECT_EQ(width, 220);
  }
  int wellWidth = 0, wellHeight = 0;
  gtk_widget_get_size_request(View::colorWell(*view), &wellWidth, &wellHeight);
  EXPECT_EQ(wellWidth, 56);
  EXPECT_EQ(wellHeight, 26);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(rows[8])), 12);
  EXPECT_EQ(gtk_window_get_default_widget(window), buttonLabelled(window, "OK"));
}

TEST_F(OptionsWindowTest, LabelsEndAtOneEdgeAndTheButtonsSitAtTheRight) {
  GtkWindow* window = view->configureSheet();
  ASSERT_NE(window, nullptr);
  showAndWait(window);
  GtkWidget* main = gtk_window_get_child(window);
  const auto rows = childrenOf(main);
  std::vector<float> rightEdges;
  for (std::size_t i = 2; i < 8; ++i) {
    GtkWidget* label = childrenOf(rows[i])[0];
    const graphene_rect_t box = boundsIn(label, main);
    // A request only sets a minimum, so exactly 88 also shows that no label text is too wide for
    // its column.
    EXPECT_EQ(box.size.width, 88.0f);
    rightEdges.push_back(box.origin.x + box.size.width);
  }
  for (float edge : rightEdges) EXPECT_EQ(edge, rightEdges.front());
  // The well as laid out, not only as requested: a theme's minimum height would win over the request.
  EXPECT_EQ(gtk_widget_get_width(View::colorWell(*view)), 56);
  EXPECT_EQ(gtk_widget_get_height(View::colorWell(*view)), 26);
  // The button row spans the main stack inside its insets, and OK ends at its right edge.
  const graphene_rect_t buttonRow = boundsIn(rows[8], main);
  EXPECT_EQ(buttonRow.origin.x, 0.0f);
  // GTK 4 keeps margins outside a widget's own width. The insets of 20 are margins of the main
  // box, so a row that fills it starts at 0 and not at 20.
  EXPECT_EQ(buttonRow.size.width, static_cast<float>(gtk_widget_get_width(main)));
  const graphene_rect_t ok = boundsIn(buttonLabelled(window, "OK"), rows[8]);
  EXPECT_EQ(ok.origin.x + ok.size.width, buttonRow.size.width);
  view->cancelConfig();
}

TEST_F(OptionsWindowTest, AnEmptyStoreShowsTheDefaults) {
  ASSERT_NE(view->configureSheet(), nullptr);
  EXPECT_FALSE(gtk_check_button_get_active(View::cbCrt(*view)));
  EXPECT_TRUE(gtk_check_button_get_active(View::cbDepth(*view)));
  EXPECT_TRUE(gtk_check_button_get_active(View::cbDyn(*view)));
  EXPECT_FALSE(gtk_check_button_get_active(View::cbMsg(*view)));
  EXPECT_EQ(gtk_range_get_value(View::sldSpeed(*view)), 1.0);
  EXPECT_EQ(gtk_range_get_value(View::sldDensity(*view)), 1.0);
  EXPECT_EQ(gtk_range_get_value(View::sldSize(*view)), 1.0);
  EXPECT_EQ(gtk_range_get_value(View::sldGlow(*view)), 0.45);
  EXPECT_EQ(gtk_range_get_value(View::sldBloom(*view)), 0.55);
  // The two macros silence the deprecation warnings of GTK's colour chooser for the calls between
  // them. The chooser reports floats, hence the float literals in the checks: 0.1f does not equal
  // 0.1.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkRGBA rgba{};
  gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(View::colorWell(*view)), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_EQ(rgba.red, 0.1f);
  EXPECT_EQ(rgba.green, 1.0f);
  EXPECT_EQ(rgba.blue, 0.35f);
  EXPECT_EQ(rgba.alpha, 1.0f);
}

TEST_F(OptionsWindowTest, IsBuiltOnceAndShowsTheStoredValuesAgainAfterAbbrechen) {
  GtkWindow* first = view->configureSheet();
  ASSERT_NE(first, nullptr);
  GtkRange* speed = View::sldSpeed(*view);
  gtk_check_button_set_active(View::cbCrt(*view), TRUE);
  gtk_range_set_value(speed, 2.0);
  press(buttonLabelled(first, "Abbrechen"));
  EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "Abbrechen must not save";
  EXPECT_EQ(gtk_range_get_value(speed), 2.0) << "the controls keep what the user set until the next request";

  // A new request fills the same controls from the store again. Nothing was saved, so the speed
  // goes from the user's 2.0 back to the default 1.0 while window and slider stay the same
  // objects.
  GtkWindow* second = view->configureSheet();
  EXPECT_EQ(second, first);
  EXPECT_EQ(View::sldSpeed(*view), speed);
  EXPECT_FALSE(gtk_check_button_get_active(View::cbCrt(*view)));
  EXPECT_EQ(gtk_range_get_value(speed), 1.0);
}

TEST_F(OptionsWindowTest, OkWithoutChangesSavesAllTwelveKeysAndRequestsARebuild) {
  auto& renderer = View::renderer(*view);
  ASSERT_TRUE(renderer) << "the system's device should give the view a renderer";
  GtkWindow* window = view->configureSheet();
  // A new renderer already waits for a rebuild. Without clearing the flag, the check after OK
  // would pass even if OK asked for nothing.
  Renderer::needsRebuild(*renderer) = false;
  press(buttonLabelled(window, "OK"));
  EXPECT_TRUE(Renderer::needsRebuild(*renderer));

  const std::string text = readFile(settingsFile());
  for (const char* line : {"crt=false", "depthBlur=true", "dynamics=true", "messages=false", "colR=0.1", "colG=1",
                           "colB=0.35", "speed=1", "density=1", "fontScale=1", "bloomStr=0.55", "glow=0.45"}) {
    // The newline closes the match: without it, "speed=1" would also be found in "speed=1.5".
    // Whole numbers are expected without decimals, as in colG=1.
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << " missing from\n" << text;
  }
}

TEST_F(OptionsWindowTest, OkStoresWhatTheControlsHoldUnroundedAndAppliesIt) {
  auto& renderer = View::renderer(*view);
  ASSERT_TRUE(renderer);
  GtkWindow* window = view->configureSheet();
  gtk_check_button_set_active(View::cbCrt(*view), TRUE);
  gtk_check_button_set_active(View::cbDepth(*view), FALSE);
  gtk_check_button_set_active(View::cbDyn(*view), FALSE);
  gtk_check_button_set_active(View::cbMsg(*view), TRUE);
  // As a drag delivers values: through change-value, where a range would round.
  auto drag = [](GtkRange* range, double value) {
    // The signal returns a boolean, which GObject writes through the pointer passed after the
    // arguments; it needs a place to go although the test does not look at it.
    gboolean handled = FALSE;
    g_signal_emit_by_name(range, "change-value", GTK_SCROLL_JUMP, value, &handled);
  };
  // The long fractions would no longer compare equal if the value were rounded to a slider's step
  // or digits anywhere between the drag and the store.
  drag(View::sldSpeed(*view), 1.23456789012345);
  drag(View::sldDensity(*view), 0.0);  // below the range: the slider's minimum
  drag(View::sldSize(*view), 1.7777777777777777);
  drag(View::sldGlow(*view), 0.31415926535);
  drag(View::sldBloom(*view), 5.0);  // above the range
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const GdkRGBA picked{0.25f, 0.5f, 0.125f, 1.0f};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(View::colorWell(*view)), &picked);
  G_GNUC_END_IGNORE_DEPRECATIONS
  press(buttonLabelled(window, "OK"));

  // Loading afresh means that the equalities below also cover the way through the settings file: a
  // double must come back from its written form unchanged.
  const GlyphfallSettings s = GlyphfallSettings::load();
  EXPECT_TRUE(s.crt);
  EXPECT_FALSE(s.depthBlur);
  EXPECT_FALSE(s.dynamics);
  EXPECT_TRUE(s.messages);
  EXPECT_EQ(s.speed, 1.23456789012345);
  EXPECT_EQ(s.density, 0.3);
  EXPECT_EQ(s.fontScale, 1.7777777777777777);
  EXPECT_EQ(s.glow, 0.31415926535);
  EXPECT_EQ(s.bloomStr, 2.0);
  // 0.25, 0.5 and 0.125 are exact in binary, so they are the same number in float and in double
  // and the widget's lower precision leaves no trace here.
  EXPECT_EQ(s.colR, 0.25);
  EXPECT_EQ(s.colG, 0.5);
  EXPECT_EQ(s.colB, 0.125);
  // Applied at once, with the same record.
  EXPECT_EQ(Renderer::density(*renderer), 0.3);
  EXPECT_EQ(Renderer::speedMul(*renderer), 1.23456789012345);
  EXPECT_TRUE(Renderer::useCrt(*renderer));
  // Despite its name, this holds all three channels of the rain colour.
  EXPECT_EQ(Renderer::baseGreen(*renderer), (GlyphfallRenderer::RGB{0.25f, 0.5f, 0.125f}));
}

// The command line's values are for the run: the window shows and saves the stored ones, and
// "OK" hands the view's rain to the user's choice only where the user changed a control.
TEST_F(OptionsWindowTest, OkSavesTheControlsAndKeepsTheOverridesOfSettingsLeftAlone) {
  // Distinct numbers show where a value came from. Speed is 1.0 by default, 1.5 in the store, 2.2
  // as an override and 0.8 once dragged; glow is 0.45, 0.2 and 0.9, and is never touched by the
  // user.
  GlyphfallSettings stored;
  stored.speed = 1.5;
  stored.glow = 0.2;
  ASSERT_TRUE(stored.save());
  SettingsOverride overrides;
  overrides.set("speed", 2.2);
  // Overrides are given as numbers for every kind of setting, so 1.0 turns a switch on.
  overrides.set("crt", 1.0);
  overrides.set("glow", 0.9);
  overrides.set("colR", 1.0);
  overrides.set("colG", 0.0);
  overrides.set("colB", 0.0);
  auto overridden = GlyphfallView::create(
      host::Rect{0, 0, 640, 400}, false,
      {.seed = std::nullopt, .clockByHand = false, .settings = overrides, .showFrameRate = false});
  ASSERT_TRUE(overridden);
  overridden->setStopModalHandler([] {});
  auto& renderer = View::renderer(*overridden);
  ASSERT_TRUE(renderer);
  EXPECT_EQ(Renderer::speedMul(*renderer), 2.2);
  EXPECT_TRUE(Renderer::useCrt(*renderer));

  GtkWindow* window = overridden->configureSheet();
  EXPECT_EQ(gtk_range_get_value(View::sldSpeed(*overridden)), 1.5) << "the stored value, not the override";
  EXPECT_FALSE(gtk_check_button_get_active(View::cbCrt(*overridden)));
  gboolean handled = FALSE;
  g_signal_emit_by_name(View::sldSpeed(*overridden), "change-value", GTK_SCROLL_JUMP, 0.8, &handled);
  // One control stands for three keys: picking a colour replaces the overrides of colR, colG and
  // colB together, as the renderer's colour shows below.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const GdkRGBA picked{0.0f, 0.5f, 1.0f, 1.0f};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(View::colorWell(*overridden)), &picked);
  G_GNUC_END_IGNORE_DEPRECATIONS
  press(buttonLabelled(window, "OK"));

  const GlyphfallSettings saved = GlyphfallSettings::load();
  EXPECT_EQ(saved.speed, 0.8);
  EXPECT_FALSE(saved.crt) << "an override is never saved";
  EXPECT_EQ(saved.glow, 0.2);
  EXPECT_EQ(saved.colB, 1.0);
  // Changed in the window: the user's value; left alone: the command line's.
  EXPECT_EQ(Renderer::speedMul(*renderer), 0.8);
  EXPECT_EQ(Renderer::baseGreen(*renderer), (GlyphfallRenderer::RGB{0.0f, 0.5f, 1.0f}));
  EXPECT_TRUE(Renderer::useCrt(*renderer));
  // The renderer keeps a float, so the override 0.9 arrives as 0.9f. It still wins over the stored
  // 0.2, because the glow slider was left alone.
  EXPECT_EQ(Renderer::glowAmt(*renderer), 0.9f);
}

TEST_F(OptionsWindowTest, OkKeepsTheOtherStoredValuesItDoesNotShowExactly) {
  GlyphfallSettings stored;
  // More digits than a float can hold: read back from the well, the value would come out changed.
  // Equality after OK therefore shows that an untouched colour does not pass through the widget's
  // floats.
  stored.colR = 0.123456789;
  stored.speed = 7.0;  // beyond the slider
  stored.save();
  view->configureSheet();
  view->okConfig();
  const GlyphfallSettings s = GlyphfallSettings::load();
  EXPECT_EQ(s.colR, 0.123456789) << "an untouched colour is saved as it was stored";
  EXPECT_EQ(s.speed, 2.5) << "the slider shows, and so saves, its maximum";
}

TEST_F(OptionsWindowTest, AColourWithoutAnSrgbFormIsSavedAsPureGreen) {
  GlyphfallSettings stored;
  // One bad component discards the whole colour. Blue has its default 0.35 here and is still saved
  // as 0, and the replacement 0, 1, 0 is not the default colour 0.1, 1, 0.35 either.
  stored.colR = std::nan("");
  stored.save();
  view->configureSheet();
  view->okConfig();
  const GlyphfallSettings s = GlyphfallSettings::load();
  EXPECT_EQ(s.colR, 0.0);
  EXPECT_EQ(s.colG, 1.0);
  EXPECT_EQ(s.colB, 0.0);
}

TEST_F(OptionsWindowTest, OkWithoutARendererStillSaves) {
  // Drops the view's own pointer to the renderer. Saving must not depend on having something to
  // apply the settings to.
  View::renderer(*view).reset();
  view->configureSheet();
  gtk_range_set_value(View::sldGlow(*view), 0.8);
  view->okConfig();
  EXPECT_EQ(GlyphfallSettings::load().glow, 0.8);
}

TEST_F(OptionsWindowTest, ReturnAndTheDefaultActionPressOk) {
  GtkWindow* window = view->configureSheet();
  // Activation presses a button visibly, which takes a window on screen.
  showAndWait(window);
  gtk_range_set_value(View::sldGlow(*view), 0.7);
  // The window's shortcut for Return and Enter, which presses OK wherever the focus is.
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
  // Borrowed pointers: each reference from g_list_model_get_item is given back inside the loops,
  // and the shortcuts live on because the window's controller holds them.
  std::vector<GtkShortcut*> shortcuts;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
      // A shortcut controller is itself a list model of its shortcuts, hence the second loop.
      for (guint k = 0; k < g_list_model_get_n_items(G_LIST_MODEL(controller)); ++k) {
        auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(G_LIST_MODEL(controller), k));
        gchar* trigger = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
        if (g_strcmp0(trigger, "Return|KP_Enter") == 0) shortcuts.push_back(shortcut);
        g_free(trigger);
        g_object_unref(shortcut);
      }
    }
    g_object_unref(controller);
  }
  // One shortcut serves both keys. The ASSERT also guards the index 0 used next.
  ASSERT_EQ(shortcuts.size(), 1u);
  EXPECT_TRUE(gtk_shortcut_action_activate(gtk_shortcut_get_action(shortcuts[0]), GtkShortcutActionFlags(0),
                                           GTK_WIDGET(window), nullptr));
  g_object_unref(controllers);
  // A button activated this way shows itself pressed for a moment and emits clicked only later,
  // from the main loop. Reading the store without this wait would be too early.
  ASSERT_TRUE(iterateUntil([&] { return modalStops == 1; }));
  EXPECT_EQ(GlyphfallSettings::load().glow, 0.7);

  // The window's default action is OK too.
  view->configureSheet();
  showAndWait(window);
  gtk_range_set_value(View::sldGlow(*view), 0.2);
  // Starts from the colour well to show that the default action reaches OK from a widget deep in
  // the window. The counter runs on from the first press, so 2 is expected, and the new glow of
  // 0.2 tells this save from the earlier 0.7.
  gtk_widget_activate_default(View::colorWell(*view));
  ASSERT_TRUE(iterateUntil([&] { return modalStops == 2; }));
  EXPECT_EQ(GlyphfallSettings::load().glow, 0.2);
}

TEST_F(OptionsWindowTest, WithoutAParentClosingEndsTheModalLoopAndHides) {
  GtkWindow* window = view->configureSheet();
  gtk_window_present(window);
  view->cancelConfig();
  EXPECT_EQ(modalStops, 1);
  EXPECT_TRUE(endedSheets.empty());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  // A close from the window manager acts as Abbrechen.
  gtk_window_present(window);
  gtk_window_close(window);
  EXPECT_EQ(modalStops, 2);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  // GTK destroys a window on a close request unless a handler steps in. Getting the same pointer
  // again shows that the view only hid it.
  EXPECT_EQ(view->configureSheet(), window) << "closing keeps the window";
}

TEST_F(OptionsWindowTest, AsASheetClosingEndsItOnTheParent) {
  GtkWindow* parent = GTK_WINDOW(gtk_window_new());
  GtkWindow* window = view->configureSheet();
  // The transient parent is what makes the window a sheet: with it set, closing calls the sheet
  // handler with the window and leaves the modal counter at 0.
  gtk_window_set_transient_for(window, parent);
  gtk_window_present(window);
  view->okConfig();
  EXPECT_EQ(endedSheets, std::vector<GtkWindow*>{window});
  EXPECT_EQ(modalStops, 0);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  // The view's window outlives this parent, so the link is cut first. The parent then needs an
  // explicit destroy, since GTK itself holds a reference to each toplevel window.
  gtk_window_set_transient_for(window, nullptr);
  gtk_window_destroy(parent);
}

TEST_F(OptionsWindowTest, AModalLoopRunByTheHostEndsWithTheButtons) {
  GtkWindow* window = view->configureSheet();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Replaces the fixture's handler, so modalStops does not move in this test; the loop's return is
  // the sign that the handler ran.
  view->setStopModalHandler([loop] { g_main_loop_quit(loop); });
  gtk_window_present(window);
  // The user presses OK once the window is up.
  g_idle_add_once([](gpointer button) { gtk_widget_activate(GTK_WIDGET(button)); }, buttonLabelled(window, "OK"));
  // Bounds the test at five seconds, so an OK that fails to end the loop gives failed checks and
  // not a run that hangs.
  const guint timeout = g_timeout_add_once(
      5000, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop);
  g_main_loop_run(loop);
  // When OK ends the loop, the timeout is still pending. Left in place, it could fire in a later
  // test and quit a loop that is already freed.
  g_source_remove(timeout);
  g_main_loop_unref(loop);
  EXPECT_TRUE(std::filesystem::exists(settingsFile()));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

TEST_F(OptionsWindowTest, EachViewOwnsItsWindowAndReleasesItWithTheView) {
  GtkWindow* window = view->configureSheet();
  auto other = GlyphfallView::create(host::Rect{0, 0, 100, 100}, true);
  GtkWindow* otherWindow = other->configureSheet();
  EXPECT_NE(window, otherWindow);
  gpointer watched = window;
  // GObject sets the watched pointer to null when the window goes. The check must use it and not
  // window, which dangles after the reset.
  g_object_add_weak_pointer(G_OBJECT(window), &watched);
  view.reset();
  EXPECT_EQ(watched, nullptr);
  EXPECT_TRUE(GTK_IS_WINDOW(otherWindow));
}

TEST_F(OptionsWindowTest, OkAndAbbrechenBeforeAnyWindowDoNothing) {
  // No window was requested, so there are no controls to read. OK must not write a file of
  // defaults, and neither call may report an end to the host.
  view->okConfig();
  view->cancelConfig();
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  EXPECT_EQ(modalStops, 0);
  EXPECT_FALSE(View::sheet(*view));
}
