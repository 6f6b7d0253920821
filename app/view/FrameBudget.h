#pragma once
// How large a frame may be. Each view's frame lives several times over: the scene texture, its
// quarter-size bloom copies, the layer's three drawables, and the picture the host shows or
// writes. A size whose share would crowd out the rest of the machine is refused up front
// rather than allocated.
#include <cstdint>
#include <string>

namespace app {

// The bytes a frame of this many pixels takes in all its copies.
std::uint64_t frameBytes(int width, int height);

// A quarter of physical memory, and never more than 2 GiB.
std::uint64_t frameBudget();

// Textures are at most this many pixels a side.
inline constexpr int kTextureSideLimit = 16384;

// Empty when a frame of this size fits the budget and the texture limit; else one line saying
// why not.
std::string frameTooLarge(int width, int height, std::uint64_t budget = frameBudget());

}  // namespace app
