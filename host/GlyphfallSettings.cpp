/*
 * Copies the settings between a GlyphfallSettings object and a defaults store, which load and save
 * each choose anew. load registers the defaults before its first read, because the reads name no
 * fallback of their own. The key strings tie registeredDefaults, load and save together: a new
 * setting needs the same key in all three.
 */
#include "render/GlyphfallSettings.h"

#include <map>
#include <memory>

#include "host/PluginBundle.h"
#include "host/UserDefaults.h"

namespace {

// The module's own store, else the process's standard one.
std::unique_ptr<host::UserDefaults> chooseStore() {
  auto store = host::defaultsForModuleWithName(GlyphfallSettings::moduleName());
  // The move is required: `store` is an lvalue here, and the conditional would otherwise have to
  // copy a unique_ptr.
  return store ? std::move(store) : host::standardUserDefaults();
}

// Registered on every load, never persisted.
std::map<std::string, host::DefaultsValue> registeredDefaults() {
  // A default-constructed object supplies the values, so a default is changed in the struct and
  // not in this table.
  const GlyphfallSettings d;
  return {
      {"crt", d.crt},           {"depthBlur", d.depthBlur}, {"dynamics", d.dynamics},   {"messages", d.messages},
      {"colR", d.colR},         {"colG", d.colG},           {"colB", d.colB},           {"speed", d.speed},
      {"density", d.density},   {"fontScale", d.fontScale}, {"bloomStr", d.bloomStr},   {"glow", d.glow},
  };
}

}  // namespace

const std::string& GlyphfallSettings::moduleName() {
  // A function-local static: computed once, safe under concurrent first use.
  static const std::string name = host::moduleNameForBundleIdentifier(host::bundleIdentifierForViewClass());
  // The reference stays valid after the call because the string is static.
  return name;
}

GlyphfallSettings GlyphfallSettings::load() {
  auto store = chooseStore();
  store->registerDefaults(registeredDefaults());
  // Starts from the struct's defaults; a field that is not read below would keep its default
  // whatever the store holds.
  GlyphfallSettings s;
  s.crt = store->boolForKey("crt");
  s.depthBlur = store->boolForKey("depthBlur");
  s.dynamics = store->boolForKey("dynamics");
  s.messages = store->boolForKey("messages");
  s.colR = store->doubleForKey("colR");
  s.colG = store->doubleForKey("colG");
  s.colB = store->doubleForKey("colB");
  s.speed = store->doubleForKey("speed");
  s.density = store->doubleForKey("density");
  s.fontScale = store->doubleForKey("fontScale");
  s.bloomStr = store->doubleForKey("bloomStr");
  s.glow = store->doubleForKey("glow");
  return s;
}

void GlyphfallSettings::save() const {
  auto store = chooseStore();
  // Every field is written, even one that still equals its default.
  store->setBool(crt, "crt");
  store->setBool(depthBlur, "depthBlur");
  store->setBool(dynamics, "dynamics");
  store->setBool(messages, "messages");
  store->setDouble(colR, "colR");
  store->setDouble(colG, "colG");
  store->setDouble(colB, "colB");
  store->setDouble(speed, "speed");
  store->setDouble(density, "density");
  store->setDouble(fontScale, "fontScale");
  store->setDouble(bloomStr, "bloomStr");
  store->setDouble(glow, "glow");
  // A failed flush is not reported: the settings simply do not persist this time.
  store->synchronize();
}
