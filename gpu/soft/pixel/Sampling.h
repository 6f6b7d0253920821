#pragma once
// Texture sampling with linear or nearest filtering. A sample is split into a horizontal and a
// vertical axis set-up and a combination of four texels, so that code which knows a coordinate is
// constant along a row or column can set that axis up once and still get exactly the same value.
// Texel centres lie at (i + 0.5) / size.
#include <cstdint>

#include "gpu/Types.h"
#include "gpu/soft/pixel/Image.h"

namespace gpu::soft {

struct SamplerMode {
  SamplerMinMagFilter minFilter = SamplerMinMagFilter::Nearest;
  SamplerMinMagFilter magFilter = SamplerMinMagFilter::Nearest;
  SamplerAddressMode sAddress = SamplerAddressMode::ClampToEdge;
  SamplerAddressMode tAddress = SamplerAddressMode::ClampToEdge;
};

// Two texel positions along one axis, as byte offsets (x: texel * 4, y: row * rowBytes), and the
// weight of the second.
struct Axis {
  std::int32_t first;
  std::int32_t second;
  float weight;
};

// Maps a texel index onto [0, size) by the address mode.
inline int addressTexel(int i, int size, SamplerAddressMode mode) {
  switch (mode) {
    case SamplerAddressMode::Repeat: {
      const int m = i % size;
      return m < 0 ? m + size : m;
    }
    case SamplerAddressMode::MirrorRepeat: {
      const int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case SamplerAddressMode::MirrorClampToEdge: {
      const int m = i < 0 ? -1 - i : i;
      return m < size ? m : size - 1;
    }
    case SamplerAddressMode::ClampToEdge:
    case SamplerAddressMode::ClampToZero: break;
  }
  return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

// Coordinates far outside the texture (or NaN) are pinned to a range that converts to int safely.
inline float pinCoordinate(float t) { return t > -1.0e8f ? (t < 1.0e8f ? t : 1.0e8f) : -1.0e8f; }

// floor() of a pinned coordinate, as an int and exactly: beyond 2^24 every float is a whole number.
inline int floorToInt(float t) {
  const int i = static_cast<int>(t);
  return static_cast<float>(i) > t ? i - 1 : i;
}

inline Axis setUpAxis(float coordinate, int size, std::int32_t stride, SamplerMinMagFilter filter,
                      SamplerAddressMode mode) {
  Axis axis{};
  if (filter == SamplerMinMagFilter::Linear) {
    const float t = pinCoordinate(coordinate * static_cast<float>(size) - 0.5f);
    const int i = floorToInt(t);
    axis.first = addressTexel(i, size, mode) * stride;
    axis.second = addressTexel(i + 1, size, mode) * stride;
    axis.weight = t - static_cast<float>(i);
  } else {
    const int i = floorToInt(pinCoordinate(coordinate * static_cast<float>(size)));
    axis.first = axis.second = addressTexel(i, size, mode) * stride;
    axis.weight = 0.0f;
  }
  return axis;
}

// One channel (byte offset within the texel) of the bilinear combination of four texels.
inline float combine(const std::uint8_t* data, const Axis& x, const Axis& y, int channel) {
  const std::uint8_t* top = data + y.first + channel;
  const std::uint8_t* bottom = data + y.second + channel;
  const float wx = x.weight, wy = y.weight;
  const float upper = kUnormToFloat[top[x.first]] * (1.0f - wx) + kUnormToFloat[top[x.second]] * wx;
  const float lower = kUnormToFloat[bottom[x.first]] * (1.0f - wx) + kUnormToFloat[bottom[x.second]] * wx;
  return upper * (1.0f - wy) + lower * wy;
}

// Which texture and which of its contents: the id is never reused, and the version moves on with
// every write. Id 0 is an image of unknown origin, never taken as unchanged.
struct ContentStamp {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  bool known() const { return id != 0; }
  bool operator==(const ContentStamp&) const = default;
};

// A texture bound for sampling, with the filter chosen for the primitive at hand.
class AlphaCoverage;

struct SampledImage {
  Image image;
  SamplerMode mode;
  const AlphaCoverage* alphaCoverage = nullptr;  // Not owned, may be absent: the texture keeps it while bound.
  ContentStamp contents{};                       // of the texture as the draw reads it

  Axis axisX(float u, SamplerMinMagFilter filter) const { return setUpAxis(u, image.width, 4, filter, mode.sAddress); }
  Axis axisY(float v, SamplerMinMagFilter filter) const {
    return setUpAxis(v, image.height, static_cast<std::int32_t>(image.rowBytes), filter, mode.tAddress);
  }
};

}  // namespace gpu::soft
