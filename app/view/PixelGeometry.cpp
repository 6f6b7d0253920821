#include "app/view/PixelGeometry.h"

#include <cmath>

namespace app {

double pointsForPixels(int pixels, double scale) {
  double points = pixels / scale;
  // Division and product each round once; a result just short of `pixels` would lose a pixel.
  while (points * scale < pixels) points = std::nextafter(points, HUGE_VAL);
  return points;
}

}  // namespace app
