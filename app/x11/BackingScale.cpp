#include "app/x11/BackingScale.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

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
  if (view.empty() || error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0.0) return std::nullopt;
  return value;
}

bool usable(double scale) { return scale > 0.0 && scale <= 8.0; }

}  // namespace

double backingScaleFrom(const char* gdkScale, const char* xftDpi) {
  if (const auto scale = positiveNumber(gdkScale); scale && usable(*scale)) return *scale;
  if (const auto dpi = positiveNumber(xftDpi); dpi && usable(*dpi / 96.0)) return *dpi / 96.0;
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
  std::string dpi;
  if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr &&
      type != nullptr && std::strcmp(type, "String") == 0)
    dpi.assign(value.addr, std::strlen(value.addr));
  if (database != nullptr) XrmDestroyDatabase(database);
  return backingScaleFrom(gdkScale, dpi.empty() ? nullptr : dpi.c_str());
}

}  // namespace app
