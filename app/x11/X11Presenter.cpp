#include "app/x11/X11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "app/present/FrameStats.h"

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
      slot_(std::make_shared<FrameSlot>(std::move(waker))) {
  gc_ = XCreateGC(connection_.display(), window_, 0, nullptr);
}

X11Presenter::~X11Presenter() {
  releaseImages();
  if (gc_ != nullptr) XFreeGC(connection_.display(), gc_);
}

void X11Presenter::release(Image& image) {
  if (image.image == nullptr) return;
  if (image.segment != 0) {
    // The server handles requests in order, so a put still in its queue reads the segment first.
    XShmDetach(connection_.display(), &image.shm->info);
  }
  // The memory is ours, not Xlib's; frames still drawn into it hold it until they complete.
  image.image->data = nullptr;
  XDestroyImage(image.image);
  image = {};
}

void X11Presenter::releaseImages() {
  // The completion thread stops writing to the old memory before it goes.
  slot_->setLayout({});
  for (Image& image : images_) release(image);
  images_.clear();
  width_ = height_ = 0;
}

std::optional<X11Presenter::Image> X11Presenter::makeShmImage(int width, int height) {
  auto shm = std::make_unique<ShmInfo>();
  XShmSegmentInfo& info = shm->info;
  XImage* image = XShmCreateImage(connection_.display(), static_cast<Visual*>(visual_), static_cast<unsigned>(depth_),
                                  ZPixmap, nullptr, &info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return std::nullopt;
  auto memory =
      image->bits_per_pixel == 32
          ? PixelMemory::shared(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height))
          : nullptr;
  if (!memory) {
    XDestroyImage(image);
    return std::nullopt;
  }
  info.shmid = memory->shmId();
  info.shmaddr = reinterpret_cast<char*>(memory->data());
  info.readOnly = False;
  image->data = info.shmaddr;

  // Attaching can still fail (a segment larger than the server takes): then plain images.
  if (!connection_.shmRequestAccepted([&] { return XShmAttach(connection_.display(), &info) != 0; })) {
    image->data = nullptr;
    XDestroyImage(image);
    return std::nullopt;
  }
  memory->removeWhenDetached();
  const unsigned long segment = info.shmseg;
  return Image{image, segment, std::move(shm), std::move(memory)};
}

std::optional<X11Presenter::Image> X11Presenter::makePlainImage(int width, int height) {
  XImage* image = XCreateImage(connection_.display(), static_cast<Visual*>(visual_), static_cast<unsigned>(depth_),
                               ZPixmap, 0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image == nullptr) return std::nullopt;
  // Xlib converts to the server's order when they differ.
  image->byte_order = LSBFirst;
  auto memory =
      image->bits_per_pixel == 32
          ? PixelMemory::heap(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height))
          : nullptr;
  if (!memory) {
    XDestroyImage(image);
    return std::nullopt;
  }
  image->data = reinterpret_cast<char*>(memory->data());
  return Image{image, 0, nullptr, std::move(memory)};
}

bool X11Presenter::resize(int width, int height) {
  if (!images_.empty() && width == width_ && height == height_) return true;
  releaseImages();
  if (width < 1 || height < 1) return false;
  if (allowShm_) {
    // Lent to the layer: one with the server, one ready, one being drawn.
    const std::size_t count = lending_ ? FrameSlot::kMaximumImages : 1;
    while (images_.size() < count)
      if (auto image = makeShmImage(width, height))
        images_.push_back(std::move(*image));
      else
        break;
    // All or none: fewer would make frames wait on the server.
    if (images_.size() < count) {
      for (Image& image : images_) release(image);
      images_.clear();
    }
  }
  if (images_.empty())
    if (auto image = makePlainImage(width, height)) images_.push_back(std::move(*image));
  if (images_.empty()) return false;
  width_ = width;
  height_ = height;
  FrameLayout layout;
  for (const Image& image : images_) layout.images.push_back(image.memory);
  layout.width = width_;
  layout.height = height_;
  layout.bytesPerRow = static_cast<std::size_t>(images_.front().image->bytes_per_line);
  layout.lendable = lending_ && usesShm() && layout.bytesPerRow == static_cast<std::size_t>(width_) * 4;
  slot_->setLayout(std::move(layout));
  return true;
}

void X11Presenter::setLending(bool lending) {
  if (lending == lending_) return;
  lending_ = lending;
  if (images_.empty()) return;
  const int w = width_, h = height_;
  releaseImages();
  resize(w, h);
}

gpu::MetalLayer::PresentationSink X11Presenter::sink() const {
  return [slot = slot_](const gpu::Texture& texture) { slot->store(texture); };
}

bool X11Presenter::present(bool repaint) {
  if (images_.empty()) return false;
  const bool shm = usesShm();
  if (slot_->presenting()) {
    if (!shm || std::chrono::steady_clock::now() - putTime_ < kCompletionTimeout) return false;
    slot_->endPresent();
  }
  const std::optional<std::size_t> index = slot_->beginPresent(repaint);
  if (!index || *index >= images_.size()) return false;
  XImage* image = images_[*index].image;
  const auto w = static_cast<unsigned>(width_), h = static_cast<unsigned>(height_);
  if (shm) {
    XShmPutImage(connection_.display(), window_, gc_, image, 0, 0, 0, 0, w, h, True);
    putTime_ = std::chrono::steady_clock::now();
  } else {
    XPutImage(connection_.display(), window_, gc_, image, 0, 0, 0, 0, w, h);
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
  for (const Image& image : images_)
    if (completion.shmseg == image.segment) slot_->endPresent();
  return true;
}

}  // namespace app
