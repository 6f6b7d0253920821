#include "host/GlyphfallView.h"

#include "gpu/factory/DeviceChoice.h"
#include "settings/GlyphfallSettings.h"

std::unique_ptr<GlyphfallView> GlyphfallView::create(host::Rect frame, bool isPreview) {
  return create(frame, isPreview, GlyphfallViewOptions{});
}

std::unique_ptr<GlyphfallView> GlyphfallView::create(host::Rect frame, bool isPreview,
                                                     const GlyphfallViewOptions& options) {
  std::unique_ptr<GlyphfallView> view(new GlyphfallView(frame, isPreview));
  view->options = options;
  view->initialise();
  return view;
}

std::unique_ptr<GlyphfallView> GlyphfallView::create(const host::ViewArchive& archive) {
  std::unique_ptr<GlyphfallView> view(new GlyphfallView(archive));
  view->initialise();
  return view;
}

GlyphfallView::GlyphfallView(host::Rect frame, bool isPreview) : ScreenSaverView(frame, isPreview) {}

GlyphfallView::GlyphfallView(const host::ViewArchive& archive) : ScreenSaverView(archive) {}

void GlyphfallView::initialise() {
  setAnimationTimeInterval(1.0 / 60.0);
  device = gpu::createSystemDefaultDevice();
  if (device) {
    // Before the renderer reads the clock for its reference.
    if (options.clockByHand) device->mediaClock().setManual(0.0);
    renderer = makeRenderer();
  }
  // Last, so the layer the host then asks for finds the device.
  setWantsLayer(true);
}

double GlyphfallView::backingScale() const { return window() ? window()->backingScaleFactor() : 2.0; }

std::shared_ptr<gpu::MetalLayer> GlyphfallView::makeBackingLayer() {
  auto layer = std::make_shared<gpu::MetalLayer>();
  layer->setDevice(device);
  layer->setPixelFormat(gpu::PixelFormat::BGRA8Unorm);
  layer->setFramebufferOnly(false);
  layer->setOpaque(true);
  layer->setContentsScale(backingScale());
  metalLayer = layer;
  return layer;
}

void GlyphfallView::animateOneFrame() {
  if (!metalLayer) return;
  const double scale = backingScale();
  metalLayer->setContentsScale(scale);
  // Fractions stay: the renderer decides what a pixel size below 1 means.
  const double width = scale * bounds().width;
  const double height = scale * bounds().height;
  if (width >= 1.0 && height >= 1.0) {
    const gpu::Size current = metalLayer->drawableSize();
    if (current.width != width || current.height != height) metalLayer->setDrawableSize({width, height});
  }
  if (renderer) renderer->render(*metalLayer);
  if (device && device->isLost()) replaceLostDevice();
}

void GlyphfallView::replaceLostDevice() {
  const std::shared_ptr<gpu::Device> lost = std::move(device);
  device = gpu::createReplacementForLostDevice(*lost);
  // A host that drives the clock by hand (offscreen rendering) goes on from the same time; the
  // new renderer reads it as it is made.
  if (device && lost->mediaClock().isManual()) device->mediaClock().setManual(lost->mediaClock().now());
  renderer.reset();
  // The window's swap chain belonged to the lost device; the layer's sink shows frames again.
  metalLayer->detachWindow();
  metalLayer->setDevice(device);
  if (!device) return;
  // A seeded run stays free of the system's entropy after a loss too.
  renderer = makeRenderer();
}

std::shared_ptr<GlyphfallRenderer> GlyphfallView::makeRenderer() const {
  auto created = GlyphfallRenderer::create(device, options.seed);
  if (!created) return nullptr;
  created->apply(options.settings.over(GlyphfallSettings::load()));
  created->setFrameRateShown(options.showFrameRate);
  return created;
}

void GlyphfallView::stopAnimation() {
  ScreenSaverView::stopAnimation();
  // The renderer and the device stay; the next tick finds no columns and rebuilds everything.
  if (renderer) renderer->releaseResources();
}
