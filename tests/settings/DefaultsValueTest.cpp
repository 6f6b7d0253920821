/*
 * Pins down how a stored bool, number or string reads as a bool and as a double. For strings the
 * two conversions are independent: "YES" is true yet reads as 0.0, while "2.5" is false yet reads
 * as 2.5.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/DefaultsValue.h"

using settings::DefaultsValue;

namespace {

struct Conversion {
  DefaultsValue value;
  bool asBool;
  double asDouble;
};

}  // namespace

TEST(DefaultsValue, ConvertsBetweenKindsLikeThePlatformStore) {
  const Conversion cases[] = {
      {true, true, 1.0},
      {false, false, 0.0},
      {0.0, false, 0.0},
      {0.25, true, 0.25},
      {-3.0, true, -3.0},
      {std::string("YES"), true, 0.0},
      {std::string("true"), true, 0.0},
      {std::string("1"), true, 1.0},
      {std::string("yes"), false, 0.0},
      {std::string("TRUE"), false, 0.0},
      {std::string("0"), false, 0.0},
      {std::string("2.5"), false, 2.5},
      {std::string(" 1e3 "), false, 1000.0},
      {std::string("12abc"), false, 0.0},
      {std::string(""), false, 0.0},
      {std::string("green"), false, 0.0},
  };
  // Iterating by reference matters: the case index is the distance of `c` from the start of the
  // array.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case index " << (&c - cases));
    EXPECT_EQ(settings::boolFromValue(c.value), c.asBool);
    EXPECT_EQ(settings::doubleFromValue(c.value), c.asDouble);
  }
}

// NaN compares unequal even to itself, so isnan is needed here where the table above uses
// EXPECT_EQ.
TEST(DefaultsValue, NaNIsANumberOtherThanZero) {
  const DefaultsValue nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(settings::boolFromValue(nan));
  EXPECT_TRUE(std::isnan(settings::doubleFromValue(nan)));
  EXPECT_TRUE(std::isnan(settings::doubleFromValue(std::string("nan"))));
}
