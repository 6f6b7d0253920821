#pragma once
// Planned creation failures and losses of this device, for tests of the callers' failure paths.
#include "gpu/common/FaultPlan.h"

namespace gpu::vulkan {
using FaultKind = gpu::FaultKind;
using FaultPlan = gpu::FaultPlan;
}  // namespace gpu::vulkan
