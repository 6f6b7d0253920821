#pragma once
// Points and pixels. A view's drawable is its size in points times the backing scale, cut to
// whole pixels; the host picks the size in points so that the cut lands on the pixels it has.
namespace app {

// The smallest size in points whose product with `scale` is at least `pixels`, so that the
// drawable is exactly `pixels` wide (pixels >= 1, scale > 0).
double pointsForPixels(int pixels, double scale);

}  // namespace app
