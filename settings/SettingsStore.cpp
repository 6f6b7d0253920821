// Loads and saves the settings record in the module's defaults store, key by key as the
// settings table lists them, and logs what kept the file from being read or written.
#include <map>
#include <memory>
#include <type_traits>

#include "settings/GlyphfallSettings.h"
#include "settings/PluginBundle.h"
#include "settings/SystemLog.h"
#include "settings/UserDefaults.h"

namespace {

// The module's own store, else the process's standard one.
std::unique_ptr<settings::UserDefaults> chooseStore() {
  auto store = settings::defaultsForModuleWithName(GlyphfallSettings::moduleName());
  return store ? std::move(store) : settings::standardUserDefaults();
}

std::string fileName(const settings::UserDefaults& store) { return store.path().value_or("(" + store.group() + ")"); }

// Registered on every load, never persisted: a default record's values.
std::map<std::string, settings::DefaultsValue> registeredDefaults() {
  const GlyphfallSettings defaults;
  std::map<std::string, settings::DefaultsValue> values;
  for (const SettingKey& row : kSettingKeys)
    std::visit([&](auto field) { values.emplace(row.key, defaults.*field); }, row.field);
  return values;
}

}  // namespace

const std::string& GlyphfallSettings::moduleName() {
  // A function-local static: computed once, safe under concurrent first use.
  static const std::string name = settings::moduleNameForBundleIdentifier(settings::bundleIdentifierForViewClass());
  return name;
}

GlyphfallSettings GlyphfallSettings::load() {
  auto store = chooseStore();
  if (!store->readFailure().empty())
    systemLog("Glyphfall: Einstellungen aus " + fileName(*store) + " nicht gelesen (" + store->readFailure() +
              "), es gelten die Standardwerte");
  store->registerDefaults(registeredDefaults());
  GlyphfallSettings s;
  for (const SettingKey& row : kSettingKeys) {
    const std::string key(row.key);
    std::visit(
        [&](auto field) {
          if constexpr (std::is_same_v<decltype(field), bool GlyphfallSettings::*>)
            s.*field = store->boolForKey(key);
          else
            s.*field = store->doubleForKey(key);
        },
        row.field);
  }
  return s;
}

bool GlyphfallSettings::save() const {
  auto store = chooseStore();
  for (const SettingKey& row : kSettingKeys) {
    const std::string key(row.key);
    std::visit(
        [&](auto field) {
          if constexpr (std::is_same_v<decltype(field), bool GlyphfallSettings::*>)
            store->setBool(this->*field, key);
          else
            store->setDouble(this->*field, key);
        },
        row.field);
  }
  const bool saved = store->synchronize();
  if (!store->backup().empty())
    systemLog("Glyphfall: " + fileName(*store) + " ist keine gültige Schlüsseldatei; das Original liegt in " +
              store->backup());
  if (!saved)
    systemLog("Glyphfall: Einstellungen nicht gespeichert in " + fileName(*store) + ": " + store->writeFailure());
  return saved;
}
