// The host on a private X server, with the painting view in place of the renderer: frames reach
// the windows, sizes follow, keys and pointer end what they should, and windows destroyed under
// the host end their views cleanly.
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "app/DisplayModes.h"
#include "app/events/Waker.h"
#include "app/x11/HostWindows.h"
#include "app/x11/RootCover.h"
#include "app/x11/X11Presenter.h"
#include "app/x11/XConnection.h"
#include "gpu/MetalLayer.h"
#include "tests/app/PaintingView.h"
#include "tests/app/XProbe.h"
#include "tests/app/XvfbServer.h"
#include "tests/app/x11/XorgServer.h"

namespace {

using namespace testing_app;
using namespace std::chrono_literals;

class X11Host : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("GDK_SCALE");
    unsetenv("GLYPHFALL_NO_SHM");
    server = XvfbServer::start();
    ASSERT_TRUE(server) << "Xvfb could not be started";
    displayName = server->display();
    probe = app::XConnection::open(displayName.c_str());
    ASSERT_TRUE(probe);
  }

  // The test goes on on a real X.Org server, for what Xvfb lacks (display power).
  void moveToXorg() {
    probe.reset();
    server.reset();
    std::string failure;
    xorg = XorgServer::start(GLYPHFALL_XORG_MODULES, failure);
    ASSERT_TRUE(xorg) << failure;
    displayName = xorg->display();
    probe = app::XConnection::open(displayName.c_str());
    ASSERT_TRUE(probe);
  }

  // Runs a display mode on a connection of its own, as the program's main thread would.
  std::future<int> startMode(app::Arguments arguments) {
    return std::async(std::launch::async, [this, arguments] {
      auto connection = app::XConnection::open(displayName.c_str());
      if (!connection) return -1;
      return app::runDisplayMode(arguments, *connection, paintingViews(log), stop.fd());
    });
  }

  // Stops a mode that should have ended by itself, so a failing test does not hang.
  int finish(std::future<int>& mode, std::chrono::seconds patience = 10s) {
    // ADD_FAILURE records the failure without leaving the function, so the wake and the get below
    // still run.
    if (mode.wait_for(patience) != std::future_status::ready) {
      ADD_FAILURE() << "the mode did not end by itself";
      stop.wake();
    }
    // get() empties the future, so finish can be called once per mode. After it the mode has
    // returned, and the log's counts no longer depend on timing.
    return mode.get();
  }

  Display* display() const { return probe->display(); }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<XorgServer> xorg;
  std::string displayName;
  std::unique_ptr<app::XConnection> probe;
  std::shared_ptr<ViewLog> log = std::make_shared<ViewLog>();
  app::Waker stop;
};

// Each texel names where it is: blue x, green y, red 200.
std::shared_ptr<CpuTexture> numbered(int w, int h) {
  auto t = std::make_shared<CpuTexture>(w, h, gpu::PixelFormat::BGRA8Unorm);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Four bytes a texel in the order blue, green, red, alpha, with no padding between rows: in
      // a texture 64 wide, texel (5, 2) starts at byte (2 * 64 + 5) * 4 = 532. The casts wrap at
      // 256, so the pattern names a place uniquely only up to that size; the tests stay at 90x70
      // or below.
      std::uint8_t* p = t->data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 200, p[3] = 255;
    }
  return t;
}

TEST_F(X11Host, PresenterPutsEveryPixelWithAndWithoutSharedMemory) {
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "XPutImage");
    const XID window = app::createHostWindow(*probe, {0, 0, 64, 48}, app::WindowStyle::Normal, "presenter");
    ASSERT_NE(window, 0u);
    probe->sync();
    auto presenter = app::X11Presenter::create(*probe, window, shm, nullptr);
    ASSERT_TRUE(presenter);
    EXPECT_EQ(presenter->usesShm(), false) << "no image before the first size";

    // The second size makes the same presenter replace images it has already used.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{90, 70}}) {
      XResizeWindow(display(), window, static_cast<unsigned>(w), static_cast<unsigned>(h));
      ASSERT_TRUE(presenter->resize(w, h));
      EXPECT_EQ(presenter->usesShm(), shm);
      // The sink takes the frame in and present puts it in the window. With no new frame from the
      // sink, the second present has nothing to put and returns false.
      presenter->sink()(*numbered(w, h));
      ASSERT_TRUE(presenter->present());
      EXPECT_FALSE(presenter->present()) << "one frame is put once";
      probe->sync();
      if (shm) {
        // The server says when it has read the segment; only then may the next frame be put.
        ASSERT_TRUE(waitUntil([&] {
          // XNextEvent blocks on an empty queue, hence the XPending check. The loop takes every
          // event off the probe's queue, which is fine here because nothing else in the test waits
          // for one.
          while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            presenter->handleCompletion(event);
          }
          return !presenter->slot().presenting();
        }));
      }
      const PixelCensus c = census(display(), window);
      ASSERT_TRUE(c.image);
      for (int y = 0; y < h; y += 5)
        for (int x = 0; x < w; x += 3)
          ASSERT_EQ(c.at(x, y), (200ul << 16) | (static_cast<unsigned long>(y) << 8) | static_cast<unsigned long>(x))
              << x << "," << y << " at " << w << "x" << h;
    }
    // The presenter goes before the window it draws into. The sync then brings in any error these
    // last requests caused, so the check below covers the teardown too.
    presenter.reset();
    XDestroyWindow(display(), window);
    probe->sync();
    EXPECT_TRUE(probe->errors().empty());
  }
}

TEST_F(X11Host, PresenterLendsItsSharedImagesToTheLayerAndCopiesOnlyAcrossAResize) {
  const XID window = app::createHostWindow(*probe, {0, 0, 64, 48}, app::WindowStyle::Normal, "lending");
  ASSERT_NE(window, 0u);
  probe->sync();
  auto presenter = app::X11Presenter::create(*probe, window, true, nullptr);
  ASSERT_TRUE(presenter);
  presenter->setLending(true);
  ASSERT_TRUE(presenter->resize(64, 48));
  ASSERT_TRUE(presenter->usesShm());
  EXPECT_EQ(presenter->imageCount(), 3u) << "one read by the server, one ready, one drawn";

  gpu::MetalLayer layer;
  layer.setDevice(std::make_shared<CpuDevice>());
  layer.setDrawableMemory(presenter->drawableMemory());
  int copied = 0;
  layer.setPresentationSink([&, sink = presenter->sink()](const gpu::Texture& texture) {
    ++copied;
    sink(texture);
  });
  // Draws the numbered picture of the drawable's size with `red`, as a device would.
  auto frame = [&](int w, int h, std::uint8_t red) {
    layer.setDrawableSize({static_cast<double>(w), static_cast<double>(h)});
    auto drawable = layer.nextDrawable();
    EXPECT_TRUE(drawable);
    if (!drawable) return drawable;
    auto picture = numbered(w, h);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w * h); ++i) picture->data()[i * 4 + 2] = red;
    std::memcpy(static_cast<CpuTexture&>(*drawable->texture()).data(), picture->data(),
                static_cast<std::size_t>(w * h * 4));
    return drawable;
  };
  auto putAndRead = [&] {
    EXPECT_TRUE(presenter->present());
    probe->sync();
    EXPECT_TRUE(waitUntil([&] {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        presenter->handleCompletion(event);
      }
      return !presenter->slot().presenting();
    }));
    return census(display(), window);
  };
  auto expectPicture = [](const PixelCensus& c, int w, int h, int drawnW, int drawnH, unsigned long red) {
    ASSERT_TRUE(c.image);
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) {
        const unsigned long want = x < drawnW && y < drawnH ? (red << 16) | (static_cast<unsigned long>(y) << 8) |
                                                                  static_cast<unsigned long>(x)
                                                            : 0ul;
        ASSERT_EQ(c.at(x, y), want) << x << "," << y;
      }
  };

  // Drawn in place: presenting only marks the image ready.
  for (int red : {100, 120, 140, 160}) {
    auto drawable = frame(64, 48, static_cast<std::uint8_t>(red));
    ASSERT_TRUE(drawable);
    drawable->present();
    drawable.reset();
    expectPicture(putAndRead(), 64, 48, 64, 48, static_cast<unsigned long>(red));
  }
  EXPECT_EQ(copied, 0);

  // The window grows while a frame is drawn: that frame is copied into the new images, in the
  // corner, with black around it; one more frame of the old size is drawn in the layer's own
  // texture and copied; then frames of the new size are drawn in place again.
  auto inFlight = frame(64, 48, 180);
  ASSERT_TRUE(inFlight);
  XResizeWindow(display(), window, 90, 70);
  ASSERT_TRUE(presenter->resize(90, 70));
  inFlight->present();
  inFlight.reset();
  expectPicture(putAndRead(), 90, 70, 64, 48, 180);
  EXPECT_EQ(copied, 0) << "the frame in flight went to the new images through its loan, not the sink";

  auto oldSize = frame(64, 48, 190);
  ASSERT_TRUE(oldSize);
  oldSize->present();
  oldSize.reset();
  expectPicture(putAndRead(), 90, 70, 64, 48, 190);
  EXPECT_EQ(copied, 1);

  auto newSize = frame(90, 70, 200);
  ASSERT_TRUE(newSize);
  newSize->present();
  newSize.reset();
  expectPicture(putAndRead(), 90, 70, 90, 70, 200);
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(presenter->slot().droppedFrames(), 0u);

  layer.setDrawableMemory(nullptr);
  presenter.reset();
  XDestroyWindow(display(), window);
  probe->sync();
  EXPECT_TRUE(probe->errors().empty());
}

TEST_F(X11Host, WindowAndPreviewShowTheViewAndQuitOnTheirKeys) {
  // 80% of the screen is 640x480. Halving 1280x720 gives 640x360, which fits and keeps the shape,
  // so the width is what limits the window.
  struct Case {
    app::Mode mode;
    KeySym quitKey;
    // 1280x720 points cut to 80% of the 800x600 screen; the preview is never cut.
    int width, height;
    int previews;
  } cases[] = {{app::Mode::Window, XK_q, 640, 360, 0}, {app::Mode::Preview, XK_Escape, 320, 200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previews ? "preview" : "window");
    // A fresh log for each case, set before the mode starts, so the counts below begin at zero.
    log = std::make_shared<ViewLog>();
    app::Arguments arguments;
    arguments.mode = c.mode;
    auto mode = startMode(arguments);

    std::vector<WindowInfo> windows;
    ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display(), "Glyphfall")).empty(); }));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].width, c.width);
    EXPECT_EQ(windows[0].height, c.height);
    // The pattern's columns: half green, half black, nothing else.
    PixelCensus pixels;
    EXPECT_TRUE(waitUntil([&] { return (pixels = census(display(), windows[0].id)).green > 0; }));
    // Of the window's 640 * 360 = 230400 pixels, between 112896 and 117504 must be green.
    EXPECT_NEAR(static_cast<double>(pixels.green) / (c.width * c.height), 0.5, 0.01);
    EXPECT_EQ(pixels.other, 0) << "pure green or black (the frame number leaves its pixel green)";

    // Keys the mode does not know do nothing.
    sendKey(display(), windows[0].id, XK_x);
    // A timeout here means the mode is still running, so the unknown key did not end it. Without
    // this check the quit key below could get the credit for an earlier end.
    EXPECT_EQ(mode.wait_for(200ms), std::future_status::timeout);
    sendKey(display(), windows[0].id, c.quitKey);
    EXPECT_EQ(finish(mode), 0);
    log->read([&](ViewLog& l) {
      EXPECT_EQ(l.created, 1);
      EXPECT_EQ(l.previews, c.previews);
      EXPECT_EQ(l.stops, 1);
      EXPECT_EQ(l.destroyed, 1);
      ASSERT_FALSE(l.drawableSizes.empty());
      EXPECT_EQ(l.drawableSizes.back(), (gpu::Size{static_cast<double>(c.width), static_cast<double>(c.height)}));
    });
    EXPECT_TRUE(windowsNamed(display(), "Glyphfall").empty()) << "the window goes with the view";
  }
}

TEST_F(X11Host, TheBackingScaleComesFromGdkScaleOrXftDpi) {
  struct Case {
    const char* gdkScale;
    const char* resources;
    double scale;
  } cases[] = {
      {nullptr, "Xft.dpi:\t192\n", 2.0}, {"1.5", "Xft.dpi:\t192\n", 1.5}, {nullptr, "Xft.antialias:\t1\n", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    if (c.gdkScale != nullptr)
      setenv("GDK_SCALE", c.gdkScale, 1);
    else
      unsetenv("GDK_SCALE");
    // The resource database the desktop session would have loaded.
    XChangeProperty(display(), probe->root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(c.resources), static_cast<int>(std::strlen(c.resources)));
    probe->sync();
    log = std::make_shared<ViewLog>();
    app::Arguments arguments;
    arguments.mode = app::Mode::Preview;
    auto mode = startMode(arguments);
    std::vector<WindowInfo> windows;
    ASSERT_TRUE(waitUntil([&] { return !(windows = windowsNamed(display(), "Glyphfall")).empty(); }));
    ASSERT_TRUE(waitUntil([&] { return log->read([](ViewLog& l) { return l.frames > 0; }); }));
    // The preview is 320x200 points: the window has that times the scale in pixels, and so
    // does every frame.
    EXPECT_EQ(windows[0].width, static_cast<int>(320 * c.scale));
    EXPECT_EQ(windows[0].height, static_cast<int>(200 * c.scale));
    log->read([&](ViewLog& l) {
      EXPECT_EQ(l.backingScale, c.scale);
      EXPECT_DOUBLE_EQ(l.bounds.width, 320.0);
      EXPECT_DOUBLE_EQ(l.bounds.height, 200.0);
      EXPECT_EQ(l.drawableSizes.back(), (gpu::Size{320 * c.scale, 200 * c.scale}));
    });
    stop.wake();
    EXPECT_EQ(finish(mode), 0);
    stop.drain();
  }
  unsetenv("GDK_SCALE");
}

TEST_F(X11Host, DrawsIntoAForeignWindowFollowsItsSizeAndEndsWhenItIsDestroyed) {
  const XID target = XCreateSimpleWindow(display(), probe->root(), 10, 10, 120, 80, 0, 0, 0xffffff);
  XMapWindow(display(), target);
  probe->sync();
  app::Arguments arguments;
  arguments.mode = app::Mode::Embedded;
  arguments.windowId = target;
  auto mode = startMode(arguments);

  PixelCensus pixels;
  ASSERT_TRUE(waitUntil([&] { return (pixels = census(display(), target)).green > 0; }));
  EXPECT_NEAR(static_cast<double>(pixels.green) / (120 * 80), 0.5, 0.01);

  // The owner resizes its window: the view follows, and so does the picture.
  XResizeWindow(display(), target, 200, 100);
  probe->sync();
  EXPECT_TRUE(waitUntil([&] {
    return log->read([](ViewLog& l) {
      return !l.drawableSizes.empty() && l.drawableSizes.back() == gpu::Size{200, 100};
    });
  }));
  EXPECT_TRUE(waitUntil([&] {
    pixels = census(display(), target);
    return pixels.image && pixels.at(194, 99) == 0x00ff00 && pixels.at(199, 99) == 0;
  }));

  XDestroyWindow(display(), target);
  probe->sync();
  EXPECT_EQ(finish(mode), 0) << "the mode ends by itself when its only window is gone";
  log->read([](ViewLog& l) {
    EXPECT_EQ(l.stops, 1);
    EXPECT_EQ(l.destroyed, 1);
  });
}

TEST_F(X11Host, AWindowThatDoesNotExistIsAnErrorNotACrash) {
  app::Arguments arguments;
  arguments.mode = app::Mode::Embedded;
  arguments.windowId = 0x3fffff0;
  auto mode = startMode(arguments);
  // The expected 1 comes from the mode itself; a failed connection would have given -1.
  EXPECT_EQ(finish(mode), 1);
  log->read([](ViewLog& l) { EXPECT_EQ(l.frames, 0); });
}

TEST_F(X11Host, RootModeDrawsIntoTheRootWindow) {
  app::Arguments arguments;
  arguments.mode = app::Mode::Root;
  auto mode = startMode(arguments);
  PixelCensus pixels;
  // EXPECT and not ASSERT: the test must go on to the wake below even if nothing green appears,
  // because the root window does not go away and end the mode.
  EXPECT_TRUE(waitUntil([&] { return (pixels = census(display(), probe->root())).green > 0; }));
  EXPECT_NEAR(static_cast<double>(pixels.green) / (800 * 600), 0.5, 0.01);
  stop.wake();
  EXPECT_EQ(finish(mode), 0);
  log->read([](ViewLog& l) {
    EXPECT_EQ(l.stops, 1);
    ASSERT_FALSE(l.drawableSizes.empty());
    EXPECT_EQ(l.drawableSizes.back(), (gpu::Size{800, 600}));
  });
}

TEST_F(X11Host, FullScreenGivesEveryMonitorItsOwnViewAndEndsOnMotion) {
  // Two monitors side by side, the first over the server's one output.
  Display* d = display();
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, probe->root());
  ASSERT_TRUE(resources != nullptr && resources->noutput >= 1);
  XRRMonitorInfo* left = XRRAllocateMonitor(d, 1);
  left->name = XInternAtom(d, "left", False);
  left->x = 0, left->y = 0, left->width = 500, left->height = 600, left->mwidth = 130, left->mheight = 160;
  left->outputs[0] = resources->outputs[0];
  XRRSetMonitor(d, probe->root(), left);
  XRRMonitorInfo* right = XRRAllocateMonitor(d, 0);
  right->name = XInternAtom(d, "right", False);
  right->x = 500, right->y = 0, right->width = 300, right->height = 600, right->mwidth = 80, right->mheight = 160;
  XRRSetMonitor(d, probe->root(), right);
  XFree(left);
  XFree(right);
  XRRFreeScreenResources(resources);
  probe->sync();

  app::Arguments arguments;
  arguments.mode = app::Mode::Fullscreen;
  auto mode = startMode(arguments);
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(waitUntil([&] { return (windows = windowsNamed(d, "Glyphfall")).size() == 2; }));
  std::sort(windows.begin(), windows.end(), [](auto& a, auto& b) { return a.x < b.x; });
  EXPECT_EQ((app::PixelRect{windows[0].x, windows[0].y, windows[0].width, windows[0].height}),
            (app::PixelRect{0, 0, 500, 600}));
  EXPECT_EQ((app::PixelRect{windows[1].x, windows[1].y, windows[1].width, windows[1].height}),
            (app::PixelRect{500, 0, 300, 600}));
  for (const WindowInfo& w : windows) {
    EXPECT_TRUE(w.overrideRedirect);
    EXPECT_TRUE(waitUntil([&] { return census(d, w.id).green > 0; }));
  }
  log->read([](ViewLog& l) { EXPECT_EQ(l.created, 2); });

  // Past the first half second any motion ends it.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(mode.wait_for(0ms), std::future_status::timeout);
  XWarpPointer(d, None, probe->root(), 0, 0, 0, 0, 100, 100);
  XWarpPointer(d, None, probe->root(), 0, 0, 0, 0, 600, 300);
  XFlush(d);
  EXPECT_EQ(finish(mode), 0);
  log->read([](ViewLog& l) {
    EXPECT_EQ(l.stops, 2);
    EXPECT_EQ(l.destroyed, 2);
  });
}

// Stops the mode when a test leaves early, so a failed assertion does not wait on it forever.
struct StopAtExit {
  app::Waker& stop;
  // On the normal path this runs after finish, when there is no mode left to stop.
  ~StopAtExit() { stop.wake(); }
};

long framesSoFar(ViewLog& log) {
  return log.read([](ViewLog& l) { return l.frames; });
}

// No frames for a while: the count stays where it was.
void expectNoFramesFor(ViewLog& log, std::chrono::milliseconds quiet) {
  std::this_thread::sleep_for(100ms);  // what was already on its way
  // Taken after the settling time, so a frame that was under way when the window vanished does not
  // count. From here on a single extra frame fails the check.
  const long before = framesSoFar(log);
  std::this_thread::sleep_for(quiet);
  EXPECT_EQ(framesSoFar(log), before);
}

TEST_F(X11Host, AWindowNobodySeesDrawsNoFramesAndResumesWhenSeenAgain) {
  app::Arguments arguments;
  arguments.mode = app::Mode::Window;
  auto mode = startMode(arguments);
  // Declared after `mode` and so destroyed before it: the wake comes first, and the future's
  // destructor, which waits for the mode, can then return.
  const StopAtExit stopAtExit{stop};
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(waitUntil([&] { return (windows = windowsNamed(display(), "Glyphfall")).size() == 1; }));
  const ::Window window = windows[0].id;
  // Drawing must be seen to run first, or the silence tested below would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return framesSoFar(*log) > 3; }));

  {
    SCOPED_TRACE("unmapped");
    XUnmapWindow(display(), window);
    probe->sync();
    expectNoFramesFor(*log, 400ms);
    const long hidden = framesSoFar(*log);
    XMapWindow(display(), window);
    probe->sync();
    // More than three new frames are asked for, so that a single repaint on mapping does not pass
    // for resumed drawing.
    EXPECT_TRUE(waitUntil([&] { return framesSoFar(*log) > hidden + 3; }, 2s));
  }
  {
    SCOPED_TRACE("fully covered by another window");
    XSetWindowAttributes attributes{};
    // Keeps a window manager from placing or resizing the cover, which has to lie over the whole
    // screen.
    attributes.override_redirect = True;
    const ::Window cover = XCreateWindow(display(), probe->root(), 0, 0, 800, 600, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display(), cover);
    probe->sync();
    expectNoFramesFor(*log, 400ms);
    const long covered = framesSoFar(*log);
    // Half uncovered is seen again.
    XMoveWindow(display(), cover, 400, 0);
    // The cover now starts at x 400, which bares columns 0 to 399 of the 800 wide screen.
    probe->sync();
    EXPECT_TRUE(waitUntil([&] { return framesSoFar(*log) > covered + 3; }, 2s));
    XDestroyWindow(display(), cover);
    probe->sync();
  }
  sendKey(display(), window, XK_q);
  EXPECT_EQ(finish(mode), 0);
}

TEST_F(X11Host, TheRootIsCoveredWhileOtherClientsWindowsSpanTheScreen) {
  Display* d = display();
  // Made before the cover starts: found by listing the root's children.
  const ::Window whole = XCreateSimpleWindow(d, probe->root(), 0, 0, 800, 600, 0, 0, 0);
  XMapWindow(d, whole);
  probe->sync();
  auto connection = app::XConnection::open(displayName.c_str());
  ASSERT_TRUE(connection);
  app::RootCover cover(*connection);
  // Sends what the test did and hands the events it caused to the cover.
  auto settle = [&] {
    probe->sync();
    connection->sync();
    while (XPending(connection->display()) > 0) {
      XEvent event;
      XNextEvent(connection->display(), &event);
      cover.handleEvent(event);
    }
    EXPECT_TRUE(connection->errors().empty());
  };
  EXPECT_TRUE(cover.covered());
  XUnmapWindow(d, whole);
  settle();
  EXPECT_FALSE(cover.covered());

  // An InputOnly window over everything hides nothing.
  XSetWindowAttributes none{};
  const ::Window input = XCreateWindow(d, probe->root(), 0, 0, 800, 600, 0, 0, InputOnly, CopyFromParent, 0, &none);
  XMapWindow(d, input);
  settle();
  EXPECT_FALSE(cover.covered());

  // The left half, its border included, and the right half; each alone is not enough.
  const ::Window left = XCreateSimpleWindow(d, probe->root(), 0, 0, 398, 598, 1, 0, 0);
  const ::Window right = XCreateSimpleWindow(d, probe->root(), 400, 0, 400, 600, 0, 0, 0);
  XMapWindow(d, left);
  settle();
  EXPECT_FALSE(cover.covered());
  XMapWindow(d, right);
  settle();
  EXPECT_TRUE(cover.covered());

  XMoveWindow(d, right, 401, 0);
  settle();
  EXPECT_FALSE(cover.covered()) << "a column of pixels shows";
  XMoveResizeWindow(d, right, 390, 0, 410, 600);
  settle();
  EXPECT_TRUE(cover.covered());

  // Taken into another window (as a window manager frames one), it is no child of the root.
  XReparentWindow(d, right, left, 0, 0);
  settle();
  EXPECT_FALSE(cover.covered());
  XReparentWindow(d, right, probe->root(), 400, 300);
  settle();
  EXPECT_FALSE(cover.covered()) << "back on the root, lower down";
  XMoveWindow(d, right, 400, 0);
  settle();
  EXPECT_TRUE(cover.covered());

  XDestroyWindow(d, left);
  settle();
  EXPECT_FALSE(cover.covered());
  // A window made and destroyed before the cover asks about it leaves no error behind.
  const ::Window brief = XCreateSimpleWindow(d, probe->root(), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, brief);
  settle();
  XDestroyWindow(d, input);
  XDestroyWindow(d, right);
  XDestroyWindow(d, whole);
  settle();
  EXPECT_FALSE(cover.covered());
}

TEST_F(X11Host, FullScreenDrawsNothingWhileTheDisplaySleeps) {
  // Xvfb has no DPMS: the server offers it only where every screen's driver can power it down.
  ASSERT_NO_FATAL_FAILURE(moveToXorg());
  Display* d = display();
  int eventBase = 0, errorBase = 0;
  ASSERT_TRUE(DPMSQueryExtension(d, &eventBase, &errorBase) && DPMSCapable(d))
      << "the tests' driver registers a power hook, for which the server offers DPMS";
  DPMSEnable(d);
  DPMSForceLevel(d, DPMSModeOn);
  XSync(d, False);
  app::Arguments arguments;
  arguments.mode = app::Mode::Fullscreen;
  auto mode = startMode(arguments);
  const StopAtExit stopAtExit{stop};
  ASSERT_TRUE(waitUntil([&] { return framesSoFar(*log) > 3; }));
  // The server's one screen, listed by RandR as its compatibility output, is covered and drawn:
  // every other column of pixels green, the first pixel's red aside.
  const std::vector<WindowInfo> windows = windowsNamed(d, "Glyphfall");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ((app::PixelRect{windows[0].x, windows[0].y, windows[0].width, windows[0].height}),
            (app::PixelRect{0, 0, DisplayWidth(d, 0), DisplayHeight(d, 0)}));
  EXPECT_TRUE(waitUntil(
      [&] { return std::abs(census(d, windows[0].id).green - long{windows[0].width} * windows[0].height / 2) <= 1; }));

  for (auto [level, name] :
       {std::pair{DPMSModeStandby, "standby"}, std::pair{DPMSModeSuspend, "suspend"}, std::pair{DPMSModeOff, "off"}}) {
    SCOPED_TRACE(name);
    const long awake = framesSoFar(*log);
    DPMSForceLevel(d, static_cast<CARD16>(level));
    XSync(d, False);
    EXPECT_NE(xorg->log().find(std::string("DPMS level ") + name), std::string::npos)
        << "the server set the driver's power level";
    // The loop asks once a second; a frame may still be on its way after that.
    std::this_thread::sleep_for(1300ms);
    const long stopped = framesSoFar(*log);
    std::this_thread::sleep_for(500ms);
    const long asleep = framesSoFar(*log);
    EXPECT_EQ(asleep, stopped) << "frames while the display slept";
    DPMSForceLevel(d, DPMSModeOn);
    XSync(d, False);
    const bool resumed = waitUntil([&] { return framesSoFar(*log) > asleep + 3; }, 3s);
    EXPECT_TRUE(resumed) << "no frames after waking";
    std::printf("%s: frames %ld to %ld before the loop saw it, %ld in the 0.5 s after, %s on waking\n", name, awake,
                stopped, asleep - stopped, resumed ? "drawing again" : "none");
  }
}

// A new monitor of the given name over the rectangle.
void setMonitor(Display* d, ::Window root, const char* name, app::PixelRect r, bool withOutput) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
  // Only a monitor allocated with room for an output may have `outputs[0]` written below.
  XRRMonitorInfo* monitor = XRRAllocateMonitor(d, withOutput ? 1 : 0);
  monitor->name = XInternAtom(d, name, False);
  monitor->x = r.x, monitor->y = r.y, monitor->width = r.width, monitor->height = r.height;
  // The physical size is in millimetres. Four pixels to one, about 102 dpi, makes a monitor 400
  // pixels wide 100 mm wide.
  monitor->mwidth = r.width / 4, monitor->mheight = r.height / 4;
  if (withOutput) monitor->outputs[0] = resources->outputs[0];
  XRRSetMonitor(d, root, monitor);
  XFree(monitor);
  XRRFreeScreenResources(resources);
  XSync(d, False);
}

// The server takes no second monitor of a name: a changed one is the old one deleted and set
// anew, under a grab so that every other client sees only the outcome.
void replaceMonitor(Display* d, ::Window root, const char* name, app::PixelRect r, bool withOutput) {
  XGrabServer(d);
  XRRDeleteMonitor(d, root, XInternAtom(d, name, False));
  setMonitor(d, root, name, r, withOutput);
  // The ungrab is only buffered until the XSync below sends it. setMonitor's own sync came
  // earlier, so without this last one the server could stay closed to the mode's connection.
  XUngrabServer(d);
  XSync(d, False);
}

std::vector<app::PixelRect> fullscreenWindows(Display* d) {
  std::vector<app::PixelRect> rects;
  for (const WindowInfo& w : windowsNamed(d, "Glyphfall")) rects.push_back({w.x, w.y, w.width, w.height});
  // Ordered by x and then y, so that a plain comparison of lists works. The expected lists must be
  // written in the same order.
  std::sort(rects.begin(), rects.end(), [](auto& a, auto& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  return rects;
}

TEST_F(X11Host, FullScreenFollowsMonitorsThatComeGoAndChange) {
  Display* d = display();
  const ::Window root = probe->root();
  setMonitor(d, root, "left", {0, 0, 400, 600}, true);
  app::Arguments arguments;
  arguments.mode = app::Mode::Fullscreen;
  auto mode = startMode(arguments);
  const StopAtExit stopAtExit{stop};
  using V = std::vector<app::PixelRect>;
  auto windowsAre = [&](const V& expected) { return waitUntil([&] { return fullscreenWindows(d) == expected; }); };
  ASSERT_TRUE(windowsAre(V{{0, 0, 400, 600}}));

  {
    SCOPED_TRACE("a monitor comes: a view of its own");
    setMonitor(d, root, "right", {400, 0, 400, 600}, false);
    ASSERT_TRUE(windowsAre(V{{0, 0, 400, 600}, {400, 0, 400, 600}})) << fullscreenWindows(d).size();
    EXPECT_TRUE(waitUntil([&] { return census(d, windowsNamed(d, "Glyphfall").back().id).green > 0; }));
    log->read([](ViewLog& l) { EXPECT_EQ(l.created, 2); });
  }
  {
    SCOPED_TRACE("its mode changes: the same view, resized");
    replaceMonitor(d, root, "right", {400, 100, 300, 200}, false);
    ASSERT_TRUE(windowsAre(V{{0, 0, 400, 600}, {400, 100, 300, 200}}));
    EXPECT_TRUE(waitUntil([&] {
      return log->read([](ViewLog& l) {
        return !l.drawableSizes.empty() && l.drawableSizes.back() == gpu::Size{300, 200};
      });
    }));
    log->read([](ViewLog& l) { EXPECT_EQ(l.created, 2); });
  }
  {
    SCOPED_TRACE("a monitor goes: its view goes");
    XRRDeleteMonitor(d, root, XInternAtom(d, "right", False));
    XSync(d, False);
    ASSERT_TRUE(windowsAre(V{{0, 0, 400, 600}}));
    EXPECT_TRUE(waitUntil([&] { return log->read([](ViewLog& l) { return l.destroyed == 1; }); }));
  }
  {
    SCOPED_TRACE("the last monitor leaves the screen: the whole screen stands in");
    replaceMonitor(d, root, "left", {2000, 0, 400, 600}, true);
    ASSERT_TRUE(windowsAre(V{{0, 0, 800, 600}}));
    EXPECT_TRUE(waitUntil([&] { return census(d, windowsNamed(d, "Glyphfall").front().id).green > 0; }));
  }
  // Input still ends it: the grab moved to the new window.
  std::this_thread::sleep_for(600ms);
  sendKey(d, windowsNamed(d, "Glyphfall").front().id, XK_space);
  XWarpPointer(d, None, root, 0, 0, 0, 0, 10, 10);
  XWarpPointer(d, None, root, 0, 0, 0, 0, 700, 500);
  XFlush(d);
  EXPECT_EQ(finish(mode), 0);
  log->read([](ViewLog& l) {
    EXPECT_EQ(l.destroyed, l.created);
    EXPECT_EQ(l.stops, l.created);
  });
  XRRDeleteMonitor(d, root, XInternAtom(d, "left", False));
}

TEST_F(X11Host, TheStopDescriptorEndsEveryMode) {
  for (app::Mode m : {app::Mode::Window, app::Mode::Fullscreen}) {
    log = std::make_shared<ViewLog>();
    app::Arguments arguments;
    arguments.mode = m;
    auto mode = startMode(arguments);
    // The wake must meet a loop that is already drawing, not one still starting up.
    ASSERT_TRUE(waitUntil([&] { return log->read([](ViewLog& l) { return l.frames > 3; }); }));
    stop.wake();
    EXPECT_EQ(finish(mode), 0);
    // Without this the pending wake would end the full-screen mode before it drew its frames.
    stop.drain();
    log->read([](ViewLog& l) {
      EXPECT_EQ(l.stops, l.created);
      EXPECT_EQ(l.destroyed, l.created);
    });
  }
}

}  // namespace
