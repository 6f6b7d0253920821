/*
 * Converts a stored value by testing for bool, then double, which leaves the string for last.
 */
#include "settings/DefaultsValue.h"

#include <glib.h>

namespace settings {

namespace {

// The whole string, blanks around it aside, must be a number; "12abc" is not one.
double numberFromString(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // Reads '.' as the decimal point whatever the locale, so "0.5" stays 0.5.
  const double number = g_ascii_strtod(start, &end);
  // Nothing was parsed, as with empty text.
  if (end == start) return 0.0;
  while (*end != '\0' && g_ascii_isspace(*end)) ++end;
  return *end == '\0' ? number : 0.0;
}

}  // namespace

bool boolFromValue(const DefaultsValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (const double* d = std::get_if<double>(&value)) return *d != 0.0;
  const auto& text = std::get<std::string>(value);
  // The match is exact: "yes" and "1.0" are false here, though doubleFromValue() reads "1.0" as 1.
  return text == "YES" || text == "true" || text == "1";
}

double doubleFromValue(const DefaultsValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  if (const double* d = std::get_if<double>(&value)) return *d;
  return numberFromString(std::get<std::string>(value));
}

}  // namespace settings
