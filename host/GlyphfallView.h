#pragma once
// The plug-in's view: makes the GPU device and one renderer, supplies the GPU layer, sizes it
// to the view in pixels on every tick and hands it to the renderer, and keeps the options
// window. The host calls everything here on its main thread; nothing is locked.
#include <memory>
#include <optional>
#include <string_view>

#include "gpu/Device.h"
#include "gpu/MetalLayer.h"
#include "host/ScreenSaverView.h"
#include "host/WindowHandle.h"
#include "render/GlyphfallRenderer.h"
#include "settings/GlyphfallSettings.h"
#include "settings/SettingsOverride.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCheckButton GtkCheckButton;
typedef struct _GtkRange GtkRange;

struct GlyphfallViewTestAccess;

// What the host program may ask of a view beyond its frame and preview flag.
struct GlyphfallViewOptions {
  // Where the rain's draws start; none: from the system's entropy.
  std::optional<RandomSeed> seed;
  // The host steps the media clock by hand (offline frames). The device's clock then reads 0
  // from the start, so the renderer's time reference, and every step from it, is the same
  // number on every run rather than the moment the view was made.
  bool clockByHand = false;
  // Settings for this run in place of the stored ones (the command line's). The options window
  // shows and saves the stored values; a setting the user changes there takes over from its
  // override, the others keep theirs.
  SettingsOverride settings;
  // The frame rate in a corner of the picture.
  bool showFrameRate = false;
};

class GlyphfallView : public host::ScreenSaverView {
 public:
  // The view for the screen or the preview; the flag has no effect beyond the base class.
  // None only when the base class yields no view.
  static std::unique_ptr<GlyphfallView> create(host::Rect frame, bool isPreview);
  // The same, with what the host program asks beyond the contract.
  static std::unique_ptr<GlyphfallView> create(host::Rect frame, bool isPreview, const GlyphfallViewOptions& options);
  // The same, for a view read back from an archive.
  static std::unique_ptr<GlyphfallView> create(const host::ViewArchive& archive);
  ~GlyphfallView() override = default;

  std::shared_ptr<gpu::MetalLayer> makeBackingLayer() override;
  void animateOneFrame() override;
  void stopAnimation() override;

  bool hasConfigureSheet() const override { return true; }
  // Builds the options window on the first request and fills it from the store on every one;
  // none when GTK has no display.
  GtkWindow* configureSheet() override;
  // The options window's "OK": saves, applies, closes.
  void okConfig();
  // Whether the last "OK" could not save the settings (the reason is in the log).
  bool lastSaveFailed() const { return saveFailed; }
  // The options window's "Abbrechen": closes.
  void cancelConfig();

 private:
  friend struct GlyphfallViewTestAccess;

  GlyphfallView(host::Rect frame, bool isPreview);
  explicit GlyphfallView(const host::ViewArchive& archive);
  // A lost GPU: the software device and a new renderer take over, on the same layer.
  void replaceLostDevice();
  // Interval, device, renderer with the stored settings, then the wish for a layer.
  void initialise();
  // A renderer on `device` with the stored settings under the overrides; none when it fails.
  std::shared_ptr<GlyphfallRenderer> makeRenderer() const;
  // The window's backing scale, or 2.0 before the view has a window.
  double backingScale() const;

  void buildConfigWindow();
  // The check boxes, sliders and colour well, each into its field.
  void makeControls();
  // "Abbrechen" and "OK", the latter the window's default and pressed by Return.
  GtkWidget* newButtonRow(GtkWindow* window);
  // The controls in their rows, the button row last: the window's content.
  GtkWidget* layOut(GtkWidget* buttons);
  // The control that shows a setting of the table; none before the window is built.
  GtkCheckButton* checkBoxFor(std::string_view key) const;
  GtkRange* sliderFor(std::string_view key) const;
  // `base` with the value of each control that exists in place of its own.
  GlyphfallSettings readControls(GlyphfallSettings base) const;
  // Ends the sheet, or the modal loop, and hides the window; it stays for later requests.
  void closeSheet();

  // Fields, in declaration order.
  GlyphfallViewOptions options;
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::MetalLayer> metalLayer;
  std::shared_ptr<GlyphfallRenderer> renderer;
  host::WindowHandle sheet;
  // Not owned: the controls belong to the widget tree of `sheet`, which lives as long as the view.
  GtkCheckButton* cbCrt = nullptr;
  GtkCheckButton* cbDepth = nullptr;
  GtkCheckButton* cbDyn = nullptr;
  GtkCheckButton* cbMsg = nullptr;
  GtkWidget* colorWell = nullptr;
  GtkRange* sldSpeed = nullptr;
  GtkRange* sldDensity = nullptr;
  GtkRange* sldSize = nullptr;
  GtkRange* sldGlow = nullptr;
  GtkRange* sldBloom = nullptr;
  // What the controls held when the window was last filled: a value "OK" finds changed from
  // it is one the user set.
  GlyphfallSettings shownInSheet;
  bool saveFailed = false;
};
