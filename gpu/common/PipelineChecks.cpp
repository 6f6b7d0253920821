/*
 * Refuses an unfit pipeline descriptor at the first problem found, leaving the reason in the
 * caller's `error`. checkPipeline puts each function through stageFacts, then compares the facts
 * of the two, then looks at colour attachment 0. plannedFailure stands apart from those checks: it
 * asks the shared FaultPlan, whose counters move as it is asked.
 */
#include "gpu/common/PipelineChecks.h"

#include <cstdint>

namespace gpu {
namespace {

// Accepts values up to OneMinusDestinationAlpha, so a factor declared with a greater value is
// refused until this bound moves. The unsigned cast makes a negative value large, so one
// comparison covers both ends.
bool validFactor(BlendFactor f) {
  return static_cast<std::uint32_t>(f) <= static_cast<std::uint32_t>(BlendFactor::OneMinusDestinationAlpha);
}
bool validOperation(BlendOperation o) {
  return static_cast<std::uint32_t>(o) <= static_cast<std::uint32_t>(BlendOperation::Max);
}

}  // namespace

bool plannedFailure(FaultPlan& faults, FaultKind kind, std::string& error) {
  // Asking uses up the plan, so call this once per creation: after plan(kind, 1, 2) the first two
  // calls pass, the third fails and the fourth passes again.
  if (!faults.fails(kind)) return false;
  if (kind == FaultKind::Library)
    error = "Compilation failed: the device could not compile the program (planned fault)";
  if (kind == FaultKind::Pipeline)
    error = "Pipeline creation failed: the device could not link the functions (planned fault)";
  return true;
}

namespace {

// The function's facts when it is this device's own of the wanted stage; else the reason.
std::optional<FunctionFacts> stageFacts(const Function* f, std::optional<FunctionFacts> own, ShaderStage stage,
                                        const char* role, std::string& error) {
  // Must come before the other tests, whose messages call f->name().
  if (!f) {
    error = std::string("no ") + role + " function was set";
    return std::nullopt;
  }
  if (!own) {
    error = std::string("the ") + role + " function '" + f->name() + "' does not belong to this device";
    return std::nullopt;
  }
  if (own->stage != stage) {
    error = std::string("function '") + f->name() + "' is not a " + role + " function";
    return std::nullopt;
  }
  return own;
}

}  // namespace

bool checkPipeline(const RenderPipelineDescriptor& d, std::optional<FunctionFacts> vertexFacts,
                   std::optional<FunctionFacts> fragmentFacts, std::string& error) {
  const auto vertex = stageFacts(d.vertexFunction.get(), vertexFacts, ShaderStage::Vertex, "vertex", error);
  if (!vertex) return false;
  const auto fragment = stageFacts(d.fragmentFunction.get(), fragmentFacts, ShaderStage::Fragment, "fragment", error);
  if (!fragment) return false;
  // Only the counts are compared: 2 written and 3 read is refused, 3 written and 2 read is
  // accepted. Both function pointers are non-null here, since stageFacts refused null ones.
  if (vertex->varyings < fragment->varyings) {
    error = "the fragment function '" + d.fragmentFunction->name() + "' reads inputs the vertex function '" +
            d.vertexFunction->name() + "' does not write";
    return false;
  }
  const auto& a = d.colorAttachments[0];
  if (a.pixelFormat != PixelFormat::RGBA8Unorm && a.pixelFormat != PixelFormat::BGRA8Unorm) {
    error = "colour attachment 0 has an invalid pixel format";
    return false;
  }
  if (!validOperation(a.rgbBlendOperation) || !validOperation(a.alphaBlendOperation) ||
      !validFactor(a.sourceRGBBlendFactor) || !validFactor(a.sourceAlphaBlendFactor) ||
      !validFactor(a.destinationRGBBlendFactor) || !validFactor(a.destinationAlphaBlendFactor)) {
    error = "colour attachment 0 has an invalid blend factor or operation";
    return false;
  }
  return true;
}

}  // namespace gpu
