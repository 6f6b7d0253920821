#include "app/x11/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "app/x11/FrameStats.h"

namespace app {

struct X11Presenter::ShmInfo {
  XShmSegmentInfo info{};
};

namespace {

// How long a shared image may stay with the server without a completion before it counts as
// read: a completion that never comes must not stop the picture.
constexpr std::chrono::seconds kCompletionTimeout{1};

bool supportedVisual(const Visual* visual, int depth) {
  return visual != nullptr && visual->c_class == TrueColor && (depth == 24 || depth == 32) &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

}  // namespace

std::unique_ptr<X11Presenter> X11Presenter::create(XConnection& connection, XID window, bool allowShm,
                                                   std::shared_ptr<Waker> waker) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(connection.display(), window, &attributes)) return nullptr;
  if (!supportedVisual(attributes.visual, attributes.depth)) return nullptr;
  return std::unique_ptr<X11Presenter>(
      new X11Presenter(connection, window, attributes.visual, attributes.depth, allowShm, std::move(waker)));
}

X11Presenter::X11Presenter(XConnection& connection, XID window, void* visual, int depth, bool allowShm,
                           std::shared_ptr<Waker> waker)
    : connection_(connection),
      window_(window),
      visual_(visual),
      depth_(depth),
      // Shared images carry the server's byte order; BGRA8 bytes are only a pixel in LSB order.
      allowShm_(allowShm && ImageByteOrder(connection.display()) == LSBFirst && connection.shmUsable()),
      slot_(std::make_shared<FrameSlot>()),
      waker_(std::move(waker)) {
  gc_ = XCreateGC(connection_.display(), window_, 0, nullptr);
}

X11Presenter::~X11Presenter() {
  releaseImage();
  if (gc_ != nullptr) XFreeGC(connection_.display(), gc_);
}

void X11Presenter::releaseImage() {
  // The completion thread stops writing to the old memory before it goes.
  slot_->setLayout({});
  if (image_ != nullptr) {
    if (shmSegment_ != 0) {
      // The server handles requests in order, so a put still in its queue reads the segment first.
      XShmDetach(connection_.display(), &shmInfo_->info);
    }
    // The memory is ours, not Xlib's.
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  image_ = nullptr;
  shmSegment_ = 0;
  shmInfo_.reset();
  memory_.reset();
  width_ = height_ = 0;
}

bool X11Presenter::makeShmImage(int width, int height) {
  auto shm = std::make_unique<ShmInfo>();
  XShmSegmentInfo& info = shm->info;
  XImage* image = XShmCreateImage(connection_.display(), static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, nullptr,
                                  &info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return false;
  auto memory = image->bits_per_pixel == 32
                    ? PixelMemory::shared(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height))
                    : nullptr;
  if (!memory) {
    XDestroyImage(image);
    return false;
  }
  info.shmid = memory->shmId();
  info.shmaddr = reinterpret_cast<char*>(memory->data());
  info.readOnly = False;
  image->data = info.shmaddr;

  // Attaching can still fail (a segment larger than the server takes): then plain images.
  if (!connection_.shmRequestAccepted([&] { return XShmAttach(connection_.display(), &info) != 0; })) {
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  memory->removeWhenDetached();
  image_ = image;
  shmSegment_ = info.shmseg;
  shmInfo_ = std::move(shm);
  memory_ = std::move(memory);
  return true;
}

bool X11Presenter::makePlainImage(int width, int height) {
  XImage* image = XCreateImage(connection_.display(), static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image == nullptr) return false;
  // Xlib converts to the server's order when they differ.
  image->byte_order = LSBFirst;
  auto memory = image->bits_per_pixel == 32
                    ? PixelMemory::heap(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height))
                    : nullptr;
  if (!memory) {
    XDestroyImage(image);
    return false;
  }
  image->data = reinterpret_cast<char*>(memory->data());
  image_ = image;
  memory_ = std::move(memory);
  return true;
}

bool X11Presenter::resize(int width, int height) {
  if (image_ != nullptr && width == width_ && height == height_) return true;
  releaseImage();
  if (width < 1 || height < 1) return false;
  if (!(allowShm_ && makeShmImage(width, height)) && !makePlainImage(width, height)) return false;
  width_ = width;
  height_ = height;
  slot_->setLayout({memory_, width_, height_, static_cast<std::size_t>(image_->bytes_per_line)});
  return true;
}

gpu::MetalLayer::PresentationSink X11Presenter::sink() const {
  return [slot = slot_, waker = waker_](const gpu::Texture& texture) {
    if (slot->store(texture) && waker) waker->wake();
  };
}

bool X11Presenter::present(bool repaint) {
  if (image_ == nullptr) return false;
  if (slot_->presenting()) {
    if (shmSegment_ == 0 || std::chrono::steady_clock::now() - putTime_ < kCompletionTimeout) return false;
    slot_->endPresent();
  }
  if (!slot_->beginPresent(repaint)) return false;
  const auto w = static_cast<unsigned>(width_), h = static_cast<unsigned>(height_);
  if (shmSegment_ != 0) {
    XShmPutImage(connection_.display(), window_, gc_, image_, 0, 0, 0, 0, w, h, True);
    putTime_ = std::chrono::steady_clock::now();
  } else {
    XPutImage(connection_.display(), window_, gc_, image_, 0, 0, 0, 0, w, h);
    slot_->endPresent();
  }
  if (!repaint) framePresented();  // a repaint shows a frame already counted
  return true;
}

bool X11Presenter::handleCompletion(const XEvent& event) {
  if (event.type != connection_.shmCompletionType()) return false;
  const auto& completion = reinterpret_cast<const XShmCompletionEvent&>(event);
  if (completion.drawable != window_) return false;
  // A completion of a segment replaced since is for memory already let go.
  if (completion.shmseg == shmSegment_) slot_->endPresent();
  return true;
}

}  // namespace app
