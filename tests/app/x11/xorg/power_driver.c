// A video driver for the tests' own Xorg server, with no hardware behind it: a screen in memory
// whose driver can be "powered down", so that the server offers DPMS (it does so only when every
// screen registers a power hook) and a test can put the display to sleep.
// Implements: one screen in host memory drawn by the fb layer, 24-bit TrueColor in 32-bit pixels,
// its size from the Display subsection's Virtual line (1024x768 otherwise), a software cursor, a
// DPMS hook that records and logs the level, and no console or VT of its own.
// Not here: RandR 1.2 outputs and CRTCs (the server's compatibility output stands for the one
// screen), mode switching, acceleration, colour maps beyond the default.
#include <X11/extensions/dpmsconst.h>
#include <stdlib.h>
#include <xorg-server.h>

#include "fb.h"
#include "micmap.h"
#include "mipointer.h"
#include "xf86.h"
#include "xf86Modes.h"
#include "xf86str.h"

#define POWER_DRIVER_NAME "glyphfallpower"
#define POWER_DRIVER_VERSION 1

typedef struct {
  void* framebuffer;  // Owned: the screen's pixels, freed when the screen closes.
  CloseScreenProcPtr closeScreen;
  int dpmsLevel;
} PowerScreen;

static PowerScreen* powerScreen(ScrnInfoPtr scrn) { return (PowerScreen*)scrn->driverPrivate; }

static const OptionInfoRec kNoOptions[] = {{-1, NULL, OPTV_NONE, {0}, FALSE}};

static const char* levelName(int level) {
  switch (level) {
    case DPMSModeOn: return "on";
    case DPMSModeStandby: return "standby";
    case DPMSModeSuspend: return "suspend";
    case DPMSModeOff: return "off";
    default: return "unknown";
  }
}

// The whole of the power hook: the level is kept and logged, where a test can read it back.
static void setPowerLevel(ScrnInfoPtr scrn, int level, int flags) {
  (void)flags;
  powerScreen(scrn)->dpmsLevel = level;
  xf86DrvMsg(scrn->scrnIndex, X_INFO, "DPMS level %s\n", levelName(level));
}

// Blanking "done by the hardware": the server then maps no saver window over the clients, so a
// test of display power sees the power level alone.
static Bool saveScreen(ScreenPtr screen, int mode) {
  (void)screen;
  (void)mode;
  return TRUE;
}

static Bool closeScreen(ScreenPtr screen) {
  ScrnInfoPtr scrn = xf86ScreenToScrn(screen);
  PowerScreen* power = powerScreen(scrn);
  screen->CloseScreen = power->closeScreen;
  const Bool closed = (*screen->CloseScreen)(screen);
  free(power->framebuffer);
  power->framebuffer = NULL;
  scrn->vtSema = FALSE;
  return closed;
}

static Bool screenInit(ScreenPtr screen, int argc, char** argv) {
  (void)argc;
  (void)argv;
  ScrnInfoPtr scrn = xf86ScreenToScrn(screen);
  PowerScreen* power = powerScreen(scrn);
  const size_t pitch = (size_t)scrn->displayWidth * (size_t)(scrn->bitsPerPixel / 8);
  power->framebuffer = calloc((size_t)scrn->virtualY, pitch);
  if (power->framebuffer == NULL) return FALSE;

  miClearVisualTypes();
  if (!miSetVisualTypes(scrn->depth, miGetDefaultVisualMask(scrn->depth), scrn->rgbBits, scrn->defaultVisual))
    return FALSE;
  if (!miSetPixmapDepths()) return FALSE;
  if (!fbScreenInit(screen, power->framebuffer, scrn->virtualX, scrn->virtualY, scrn->xDpi, scrn->yDpi,
                    scrn->displayWidth, scrn->bitsPerPixel))
    return FALSE;
  // fb's visuals assume its own channel order; the server's weight and offsets decide it.
  for (VisualPtr visual = screen->visuals + screen->numVisuals - 1; visual >= screen->visuals; --visual) {
    if ((visual->class | DynamicClass) != DirectColor) continue;
    visual->offsetRed = (short)scrn->offset.red;
    visual->offsetGreen = (short)scrn->offset.green;
    visual->offsetBlue = (short)scrn->offset.blue;
    visual->redMask = scrn->mask.red;
    visual->greenMask = scrn->mask.green;
    visual->blueMask = scrn->mask.blue;
  }
  if (!fbPictureInit(screen, NULL, 0)) return FALSE;
  xf86SetBlackWhitePixels(screen);
  xf86SetBackingStore(screen);
  xf86SetSilkenMouse(screen);
  if (!miDCInitialize(screen, xf86GetPointerScreenFuncs())) return FALSE;
  if (!miCreateDefColormap(screen)) return FALSE;
  if (!xf86DPMSInit(screen, setPowerLevel, 0)) return FALSE;

  screen->SaveScreen = saveScreen;
  power->closeScreen = screen->CloseScreen;
  screen->CloseScreen = closeScreen;
  // The server calls the power hook only while the driver holds the screen.
  scrn->vtSema = TRUE;
  return TRUE;
}

static Bool preInit(ScrnInfoPtr scrn, int flags) {
  if ((flags & PROBE_DETECT) != 0) return FALSE;
  if (scrn->numEntities != 1) return FALSE;
  scrn->monitor = scrn->confScreen->monitor;
  if (!xf86SetDepthBpp(scrn, 24, 0, 0, Support32bppFb)) return FALSE;
  if (scrn->depth != 24 || scrn->bitsPerPixel != 32) {
    xf86DrvMsg(scrn->scrnIndex, X_ERROR, "only depth 24 in 32-bit pixels\n");
    return FALSE;
  }
  xf86PrintDepthBpp(scrn);
  const rgb noWeight = {0, 0, 0};
  if (!xf86SetWeight(scrn, noWeight, noWeight)) return FALSE;
  if (!xf86SetDefaultVisual(scrn, -1) || scrn->defaultVisual != TrueColor) return FALSE;
  scrn->rgbBits = 8;
  const Gamma noGamma = {0.0, 0.0, 0.0};
  if (!xf86SetGamma(scrn, noGamma)) return FALSE;
  xf86CollectOptions(scrn, NULL);

  int width = 1024, height = 768;
  if (scrn->display->virtualX > 0 && scrn->display->virtualY > 0) {
    width = scrn->display->virtualX;
    height = scrn->display->virtualY;
  }
  // One mode the size of the screen; the monitor section's ranges are not consulted.
  DisplayModePtr mode = xf86CVTMode(width, height, 60.0f, FALSE, FALSE);
  if (mode == NULL) return FALSE;
  // CVT rounds the width up to a multiple of 8; the screen keeps the size asked for.
  mode->HDisplay = width;
  mode->VDisplay = height;
  xf86SetModeDefaultName(mode);
  mode->type = M_T_DRIVER | M_T_PREFERRED;
  mode->status = MODE_OK;
  mode->next = mode->prev = mode;
  scrn->modes = scrn->currentMode = mode;
  xf86SetCrtcForModes(scrn, 0);
  scrn->virtualX = width;
  scrn->virtualY = height;
  scrn->displayWidth = width;
  scrn->frameX0 = scrn->frameY0 = 0;
  scrn->frameX1 = width - 1;
  scrn->frameY1 = height - 1;
  xf86SetDpi(scrn, 0, 0);
  xf86DrvMsg(scrn->scrnIndex, X_INFO, "memory screen of %dx%d\n", width, height);

  if (xf86LoadSubModule(scrn, "fb") == NULL) return FALSE;
  scrn->driverPrivate = calloc(1, sizeof(PowerScreen));
  if (scrn->driverPrivate == NULL) return FALSE;
  powerScreen(scrn)->dpmsLevel = DPMSModeOn;
  return TRUE;
}

static Bool switchMode(ScrnInfoPtr scrn, DisplayModePtr mode) {
  (void)scrn;
  (void)mode;
  return TRUE;
}

static void adjustFrame(ScrnInfoPtr scrn, int x, int y) {
  (void)scrn;
  (void)x;
  (void)y;
}

static Bool enterVT(ScrnInfoPtr scrn) {
  scrn->vtSema = TRUE;
  return TRUE;
}

static void leaveVT(ScrnInfoPtr scrn) { scrn->vtSema = FALSE; }

static void freeScreen(ScrnInfoPtr scrn) {
  free(scrn->driverPrivate);
  scrn->driverPrivate = NULL;
}

static ModeStatus validMode(ScrnInfoPtr scrn, DisplayModePtr mode, Bool verbose, int flags) {
  (void)scrn;
  (void)mode;
  (void)verbose;
  (void)flags;
  return MODE_OK;
}

static void identify(int flags) {
  (void)flags;
  xf86Msg(X_INFO, POWER_DRIVER_NAME ": a memory screen with a power hook, for tests\n");
}

static const OptionInfoRec* availableOptions(int chipid, int busType) {
  (void)chipid;
  (void)busType;
  return kNoOptions;
}

// No hardware: no I/O ports, and no console to take over.
static Bool driverFunc(ScrnInfoPtr scrn, xorgDriverFuncOp op, void* data) {
  (void)scrn;
  if (op != GET_REQUIRED_HW_INTERFACES) return FALSE;
  *(CARD32*)data = HW_SKIP_CONSOLE;
  return TRUE;
}

static Bool probe(DriverPtr driver, int flags) {
  if ((flags & PROBE_DETECT) != 0) return FALSE;
  GDevPtr* sections = NULL;
  const int count = xf86MatchDevice(POWER_DRIVER_NAME, &sections);
  Bool found = FALSE;
  for (int i = 0; i < count; ++i) {
    const int entity = xf86ClaimNoSlot(driver, 0, sections[i], TRUE);
    ScrnInfoPtr scrn = xf86AllocateScreen(driver, 0);
    if (scrn == NULL) continue;
    xf86AddEntityToScreen(scrn, entity);
    scrn->driverVersion = POWER_DRIVER_VERSION;
    scrn->driverName = (char*)POWER_DRIVER_NAME;
    scrn->name = (char*)POWER_DRIVER_NAME;
    scrn->Probe = probe;
    scrn->PreInit = preInit;
    scrn->ScreenInit = screenInit;
    scrn->SwitchMode = switchMode;
    scrn->AdjustFrame = adjustFrame;
    scrn->EnterVT = enterVT;
    scrn->LeaveVT = leaveVT;
    scrn->FreeScreen = freeScreen;
    scrn->ValidMode = validMode;
    found = TRUE;
  }
  free(sections);
  return found;
}

static DriverRec powerDriver = {
    .driverVersion = POWER_DRIVER_VERSION,
    .driverName = POWER_DRIVER_NAME,
    .Identify = identify,
    .Probe = probe,
    .AvailableOptions = availableOptions,
    .driverFunc = driverFunc,
};

static void* setup(void* module, void* options, int* errorMajor, int* errorMinor) {
  (void)options;
  (void)errorMajor;
  (void)errorMinor;
  xf86AddDriver(&powerDriver, module, HaveDriverFuncs);
  return (void*)1;
}

static XF86ModuleVersionInfo versionInfo = {
    .modname = POWER_DRIVER_NAME,
    .vendor = MODULEVENDORSTRING,
    ._modinfo1_ = MODINFOSTRING1,
    ._modinfo2_ = MODINFOSTRING2,
    .xf86version = XORG_VERSION_CURRENT,
    .majorversion = 1,
    .minorversion = 0,
    .patchlevel = 0,
    .abiclass = ABI_CLASS_VIDEODRV,
    .abiversion = ABI_VIDEODRV_VERSION,
    .moduleclass = MOD_CLASS_VIDEODRV,
};

// The loader finds the module's entry under "<module name>ModuleData".
_X_EXPORT XF86ModuleData glyphfallpowerModuleData = {&versionInfo, setup, NULL};
