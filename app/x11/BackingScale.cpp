/*
 * Turns two text settings into one pixels-per-point factor. displayBackingScale collects the raw
 * strings from the environment and the X resources; backingScaleFrom parses them in order of
 * precedence without touching either source, so a malformed first one falls through to the second.
 */
#include "app/x11/BackingScale.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace app {

namespace {

std::optional<double> positiveNumber(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The number must fill the whole text: "96dpi" leaves `end` short of the end and is refused.
  if (view.empty() || error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan", which clamping would not turn into a usable scale.
  if (!std::isfinite(value) || value <= 0.0) return std::nullopt;
  return value;
}

// What the command line accepts; a value from the environment is brought into it.
double bounded(double scale) { return std::clamp(scale, 1.0 / 16.0, 16.0); }

}  // namespace

double backingScaleFrom(const char* gdkScale, const char* xftDpi) {
  if (const auto scale = positiveNumber(gdkScale)) return bounded(*scale);
  // 144 dpi gives 1.5; 3000 dpi gives 31.25, cut to 16.
  if (const auto dpi = positiveNumber(xftDpi)) return bounded(*dpi / 96.0);
  return 1.0;
}

double displayBackingScale(Display* display) {
  const char* gdkScale = std::getenv("GDK_SCALE");
  // The resource string is the RESOURCE_MANAGER property as read when the connection opened.
  const char* resources = display != nullptr ? XResourceManagerString(display) : nullptr;
  if (resources == nullptr) return backingScaleFrom(gdkScale, nullptr);

  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  char* type = nullptr;
  XrmValue value{};
  // Holds its own copy, because value.addr points into the database, which is destroyed before the
  // text is parsed.
  std::string dpi;
  if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr &&
      type != nullptr && std::strcmp(type, "String") == 0)
    dpi.assign(value.addr, std::strlen(value.addr));
  if (database != nullptr) XrmDestroyDatabase(database);
  return backingScaleFrom(gdkScale, dpi.empty() ? nullptr : dpi.c_str());
}

}  // namespace app
