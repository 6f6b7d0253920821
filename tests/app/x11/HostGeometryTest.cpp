// Points and pixels, the backing scale, monitor lists, what covers the root window and the
// full-screen motion gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/view/PixelGeometry.h"
#include "app/x11/BackingScale.h"
#include "app/x11/Monitors.h"
#include "app/x11/RootCover.h"

namespace {

TEST(PixelGeometry, PointsTimesScaleCutToWholePixelsGiveBackThePixels) {
  // The cut is what the layer does to the view's fractional drawable size.
  const double scales[] = {1.0, 2.0, 3.0, 1.25, 1.5, 1.75, 0.5, 0.3, 1.1, 2.2, 7.9, 16.0, 1.0 / 16.0, 0.07};
  for (double scale : scales)
    for (int pixels = 1; pixels <= 5000; ++pixels) {
      // The cast cuts and does not round: a product of 2.9999 for 3 pixels would give 2 and lose a
      // column. The points therefore have to be chosen so that multiplying back never lands below
      // the whole number.
      const double points = app::pointsForPixels(pixels, scale);
      // An assertion rather than an expectation, so a bad scale stops at its first failure instead
      // of reporting up to 5000.
      ASSERT_EQ(static_cast<long>(scale * points), pixels) << "scale " << scale;
    }
}

// GDK_SCALE wins when it is a positive number, even over a different dpi. Empty, unreadable, zero
// or negative text falls through to Xft.dpi divided by 96, so 144 gives 1.5 and 120 gives 1.25. If
// that is no use either, the scale is 1. Limits apply last: 9600 dpi would be 100 and becomes 16,
// 1 dpi would be about 0.01 and becomes 0.0625.
TEST(BackingScale, GdkScaleThenXftDpiThenOne) {
  struct Case {
    const char* gdkScale;
    const char* xftDpi;
    double expected;
  } cases[] = {
      {nullptr, nullptr, 1.0},
      {"2", nullptr, 2.0},
      {nullptr, "192", 2.0},
      {nullptr, "144", 1.5},
      {"2", "96", 2.0},
      {"", "120", 1.25},
      {"zz", "96", 1.0},
      {"0", "192", 2.0},
      {"-1", nullptr, 1.0},
      {nullptr, "abc", 1.0},
      {nullptr, "0", 1.0},
      {"100", nullptr, 16.0},
      {nullptr, " 192 ", 2.0},
      {nullptr, "9600", 16.0},
      {"1.5", "192", 1.5},
      // Clamped to 1/16..16, never passed on to the size arithmetic as they are.
      {"0.001", nullptr, 0.0625},
      {nullptr, "1", 0.0625},
      {"1e308", nullptr, 16.0},
      {nullptr, "1e300", 16.0},
  };
  for (const Case& c : cases) {
    // A null pointer cannot be appended to a string, so an unset value is spelled out.
    SCOPED_TRACE(std::string("GDK_SCALE=") + (c.gdkScale ? c.gdkScale : "(unset)") +
                 " Xft.dpi=" + (c.xftDpi ? c.xftDpi : "(unset)"));
    EXPECT_DOUBLE_EQ(app::backingScaleFrom(c.gdkScale, c.xftDpi), c.expected);
  }
}

// In the partly visible case, {1800, -20, 400, 200} spans x 1800 to 2200 and y -20 to 180. Cut to
// the screen, it keeps 1920 - 1800 = 120 columns and 180 rows.
TEST(Monitors, CutToTheScreenWithoutEmptiesOrMirrors) {
  const app::PixelRect screen{0, 0, 1920, 1080};
  using V = std::vector<app::PixelRect>;
  EXPECT_EQ(app::usableMonitors({}, screen), V{screen});
  EXPECT_EQ(app::usableMonitors({{0, 0, 960, 1080}, {960, 0, 960, 1080}}, screen),
            (V{{0, 0, 960, 1080}, {960, 0, 960, 1080}}));
  // Mirrored outputs are one monitor.
  EXPECT_EQ(app::usableMonitors({{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, screen), V{screen});
  // Partly off the screen: cut; wholly off or empty: dropped.
  EXPECT_EQ(app::usableMonitors({{1800, -20, 400, 200}, {3000, 0, 100, 100}, {5, 5, 0, 10}}, screen),
            (V{{1800, 0, 120, 180}}));
  // When dropping leaves nothing, the result is the same as for an empty list: the whole screen.
  EXPECT_EQ(app::usableMonitors({{3000, 0, 100, 100}}, screen), V{screen});
}

TEST(Monitors, NamesSurviveTheCutAndTheScreenStandsInWithoutOne) {
  const app::PixelRect screen{0, 0, 1920, 1080};
  using V = std::vector<app::NamedMonitor>;
  // Mirrors are recognised after the cut: monitor 7 shrinks from 400 to 120 columns and then
  // equals monitor 8. The first one listed keeps its name.
  EXPECT_EQ(app::usableNamedMonitors({{7, {1800, 0, 400, 1080}}, {8, {1800, 0, 120, 1080}}}, screen),
            (V{{7, {1800, 0, 120, 1080}}}));
  EXPECT_EQ(app::usableNamedMonitors({{7, {3000, 0, 10, 10}}}, screen), (V{{0, screen}}));
}

// A name match outranks a place match. When monitor 1 moves to where monitor 2 was, view 0 follows
// it and view 1 is removed, although view 1 already had the right rectangle. Place decides only
// where names find no partner, as when monitor 5 appears exactly where the unnamed screen stood.
TEST(Monitors, PlanKeepsViewsByNameThenByPlaceAndReplacesTheRest) {
  using M = app::NamedMonitor;
  const M left{1, {0, 0, 960, 1080}}, right{2, {960, 0, 960, 1080}}, whole{0, {0, 0, 1920, 1080}};
  struct Case {
    const char* what;
    std::vector<M> shown, now;
    // Pairs of an index into shown and an index into now. The removed list indexes shown, the
    // added list indexes now.
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    std::vector<std::size_t> removed, added;
  } cases[] = {
      {"nothing changed", {left, right}, {left, right}, {{0, 0}, {1, 1}}, {}, {}},
      {"a monitor came", {left}, {left, right}, {{0, 0}}, {}, {1}},
      {"a monitor went", {left, right}, {right}, {{1, 0}}, {0}, {}},
      {"its mode changed: same name, new size", {left}, {M{1, {0, 0, 1280, 720}}}, {{0, 0}}, {}, {}},
      {"it moved onto the other's old place", {left, right}, {M{1, {960, 0, 960, 1080}}}, {{0, 0}}, {1}, {}},
      {"unnamed: the same place keeps its view", {whole}, {M{0, whole.rect}}, {{0, 0}}, {}, {}},
      {"the last monitor went: the screen stands in", {left}, {whole}, {}, {0}, {0}},
      {"a named monitor where the stand-in was", {whole}, {M{5, whole.rect}}, {{0, 0}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const app::MonitorPlan plan = app::planMonitors(c.shown, c.now);
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (const auto& k : plan.kept) kept.emplace_back(k.from, k.to);
    // Sorted so that the test does not depend on the order in which the plan lists its matches.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(plan.removed, c.removed);
    EXPECT_EQ(plan.added, c.added);
  }
}

// What counts is the union of the rectangles, not their summed area: the overlapping quarters add
// up to more than the screen, yet they cover it only because no gap remains. In the case with a
// hole, the middle rows end at x 399 and resume at 401, leaving two columns open.
TEST(RootCover, RectanglesCoverOnlyWhenNoPixelOfAnyMonitorIsLeft) {
  using V = std::vector<app::PixelRect>;
  const V screen{{0, 0, 800, 600}};
  // Two monitors of different heights: the strip below the smaller one is on no monitor.
  const V two{{0, 0, 800, 600}, {800, 0, 400, 300}};
  // Areas are the monitors, checked one by one rather than as their bounding box.
  struct Case {
    const char* what;
    V rectangles, areas;
    bool covered;
  } cases[] = {
      {"nothing", {}, screen, false},
      {"one window of the screen's size", {{0, 0, 800, 600}}, screen, true},
      {"one larger, reaching past every edge", {{-10, -10, 900, 700}}, screen, true},
      {"one a pixel short", {{0, 0, 800, 599}}, screen, false},
      {"two halves side by side", {{0, 0, 400, 600}, {400, 0, 400, 600}}, screen, true},
      {"two halves a pixel apart", {{0, 0, 400, 600}, {401, 0, 399, 600}}, screen, false},
      {"four quarters, overlapping",
       {{0, 0, 420, 320}, {400, 0, 400, 300}, {0, 300, 400, 300}, {380, 280, 420, 320}},
       screen,
       true},
      {"stacked rows but for a hole in the middle",
       {{0, 0, 800, 200}, {0, 400, 800, 200}, {0, 200, 399, 200}, {401, 200, 399, 200}},
       screen,
       false},
      {"empty rectangles hide nothing", {{0, 0, 0, 600}, {0, 0, 800, 0}}, screen, false},
      {"both monitors, not the strip on neither", {{0, 0, 800, 600}, {800, 0, 400, 300}}, two, true},
      {"the larger monitor only", {{0, 0, 800, 600}}, two, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(app::rectanglesCover(c.rectangles, c.areas), c.covered);
  }
}

}  // namespace
