/*
 * What a view does without overrides: it tracks whether it is running and keeps one backing layer.
 */
#include "host/ScreenSaverView.h"

namespace host {

ScreenSaverView::ScreenSaverView(Rect frame, bool isPreview) : frame_(frame), isPreview_(isPreview) {}

ScreenSaverView::ScreenSaverView(const ViewArchive& archive) : ScreenSaverView(archive.frame, archive.isPreview) {}

void ScreenSaverView::startAnimation() { animating_ = true; }

void ScreenSaverView::stopAnimation() { animating_ = false; }

std::shared_ptr<gpu::MetalLayer> ScreenSaverView::makeBackingLayer() { return std::make_shared<gpu::MetalLayer>(); }

const std::shared_ptr<gpu::MetalLayer>& ScreenSaverView::attachLayer() {
  // Null until a layer is wanted; once made, the same layer is returned on later calls.
  if (wantsLayer_ && !layer_) layer_ = makeBackingLayer();
  return layer_;
}

}  // namespace host
