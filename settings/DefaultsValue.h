#pragma once
// A value in a defaults store, and the conversions its typed reads apply to a value of another
// kind: the same rules as the platform's store, so a hand-edited or foreign value reads alike.
#include <string>
#include <variant>

namespace settings {

using DefaultsValue = std::variant<bool, double, std::string>;

// A boolean as itself; a number is true unless 0 (NaN too); "YES", "true" and "1" are true,
// every other string false.
bool boolFromValue(const DefaultsValue& value);
// A number as itself; a boolean as 1 or 0; a numeric string as its number; anything else 0.
double doubleFromValue(const DefaultsValue& value);

}  // namespace settings
