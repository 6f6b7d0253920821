#pragma once
// The checks every device makes on a pipeline descriptor before building anything of its own,
// with the same readable error texts, so a caller sees one behaviour whichever device it has.
#include <optional>
#include <string>

#include "gpu/Descriptors.h"
#include "gpu/Resources.h"
#include "gpu/common/FaultPlan.h"
#include "gpu/common/SourceScan.h"

namespace gpu {

// What a device knows of one of its own functions.
struct FunctionFacts {
  ShaderStage stage;
  // Varyings a vertex function writes, or a fragment function reads.
  int varyings;
};

// Whether a planned Library or Pipeline failure fires now; `error` then gets the text a failing
// compiler or linker would give.
bool plannedFailure(FaultPlan& faults, FaultKind kind, std::string& error);

// Whether `d` names a vertex and a fragment function of this device that fit together, and a
// colour attachment with a renderable format and valid blending; else false with the reason in
// `error`. `vertex` and `fragment` are the facts of d's functions, nothing for a function that is
// missing or belongs to another device.
bool checkPipeline(const RenderPipelineDescriptor& d, std::optional<FunctionFacts> vertex,
                   std::optional<FunctionFacts> fragment, std::string& error);

}  // namespace gpu
