/*
 * Records render passes and blurs in order, then runs them on the software executors. An encoder
 * gathers bindings and copies them into a record at each draw, while its command buffer owns the
 * records and the store of fragment bytes. commit ends recording and hands the buffer to the
 * Timeline; execute walks the records and complete clears them. Whether a draw is fit is decided
 * only at execution, where resolveDraw yields nothing for an unfit one and it is skipped without
 * an error.
 */
#include "gpu/soft/api/SoftCommands.h"

#include <cstring>

namespace gpu::soft {
namespace {

// Puts the bytes in the target's own channel order: with `bgra` set, blue comes first and red
// third.
PassExecutor::ClearBytes clearBytes(const ClearColor& c, bool bgra) {
  const std::uint8_t r = floatToUnorm(static_cast<float>(c.red)), g = floatToUnorm(static_cast<float>(c.green)),
                     b = floatToUnorm(static_cast<float>(c.blue)), a = floatToUnorm(static_cast<float>(c.alpha));
  return bgra ? PassExecutor::ClearBytes{b, g, r, a} : PassExecutor::ClearBytes{r, g, b, a};
}

// The draw as the executing code needs it, or nothing when something it uses is missing or unfit.
std::optional<DrawJob> resolveDraw(const DrawRecord& d, const SoftTexture& target,
                                   const std::vector<std::byte>& bytes) {
  const DrawBindings& b = d.bindings;
  // Fewer than three vertices make no triangle.
  if (!b.pipeline || d.type != PrimitiveType::Triangle || d.count < 3) return std::nullopt;
  if (b.pipeline->colorFormat() != target.pixelFormat()) return std::nullopt;
  DrawJob job;
  job.vertex = b.pipeline->vertex();
  job.fragment = b.pipeline->fragment();
  job.first = d.start;
  job.count = d.count;
  job.blend = b.pipeline->blend();

  if (job.vertex == Program::VMain) {
    // The offset must suit Vtx because the bytes are read in place through a Vtx pointer below.
    if (!b.vertexBuffer || b.vertexOffset % alignof(Vtx) != 0) return std::nullopt;
    const std::size_t length = b.vertexBuffer->length();
    // The offset is compared first because the unsigned subtraction would wrap if it lay past the
    // end. A partial vertex at the end is not counted.
    const std::size_t available = b.vertexOffset <= length ? (length - b.vertexOffset) / sizeof(Vtx) : 0;
    // Subtracts instead of adding start and count, whose sum could overflow. With 10 vertices
    // available, start 8 and count 3 is refused, as 3 is more than 2.
    if (d.start > available || d.count > available - d.start) return std::nullopt;
    job.vertices =
        reinterpret_cast<const Vtx*>(static_cast<const std::byte*>(b.vertexBuffer->contents()) + b.vertexOffset);
  }

  if (job.fragment == Program::FPost) {
    if (!b.hasBytes || b.bytesLength < sizeof(PostU)) return std::nullopt;
    // Copied out because offsets in the byte store follow the lengths stored earlier and promise
    // no alignment for PostU.
    std::memcpy(&job.uniforms, bytes.data() + b.bytesOffset, sizeof(PostU));
  }
  // f_post reads its second texture only with bloom on.
  const std::size_t texturesRead = job.fragment == Program::FPost && job.uniforms.bloom > 0.0f ? 2 : 1;
  if (!b.sampler) return std::nullopt;
  for (std::size_t i = 0; i < texturesRead; ++i) {
    // A texture read while it is being drawn into would give a result that depends on the tiling.
    if (!b.textures[i] || b.textures[i].get() == &target) return std::nullopt;
    job.textures[i] = SampledImage{b.textures[i]->image(), b.sampler->mode(), nullptr, b.textures[i]->contents()};
  }
  // f_main reads only the atlas's alpha, and skips what is transparent.
  if (job.fragment == Program::FMain) job.textures[0].alphaCoverage = b.textures[0]->alphaCoverage();
  return job;
}

}  // namespace

SoftCommandBuffer::SoftCommandBuffer(std::shared_ptr<Timeline> timeline, std::shared_ptr<FaultPlan> faults)
    : timeline_(std::move(timeline)), faults_(std::move(faults)) {}

SoftCommandBuffer::~SoftCommandBuffer() = default;

std::shared_ptr<RenderCommandEncoder> SoftCommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
  // The committed test comes first, so asking a committed buffer for an encoder uses up no planned
  // fault.
  if (lifecycle_.committed() || faults_->fails(FaultKind::Encoder)) return nullptr;
  endOpenEncoder();
  const auto& attachment = pass.colorAttachments[0];
  PassRecord record;
  // A target of another device counts as missing: the pass is then dropped when it runs.
  record.target = std::dynamic_pointer_cast<SoftTexture>(attachment.texture);
  record.load = attachment.loadAction;
  record.clear = attachment.clearColor;
  work_.emplace_back(std::move(record));
  // The encoder knows its pass by index, because work_ may move its records as it grows. It owns
  // the buffer, while the buffer is handed only a raw pointer to it, so the two do not keep each
  // other alive.
  auto encoder = std::make_shared<SoftRenderEncoder>(shared_from_this(), work_.size() - 1);
  openEncoder_.opened(encoder.get());
  return encoder;
}

void SoftCommandBuffer::endOpenEncoder() { openEncoder_.close(); }

void SoftCommandBuffer::encoderEnded(const SoftRenderEncoder* encoder) { openEncoder_.ended(encoder); }

void SoftCommandBuffer::appendDraw(std::size_t pass, DrawRecord draw) {
  // The index must name a render pass; std::get throws if it names a blur.
  std::get<PassRecord>(work_[pass]).draws.push_back(std::move(draw));
}

// Returns an offset and not a pointer, since a later call may move the store: 16 bytes and then 8
// get offsets 0 and 16. The caller rules out null and empty input.
std::size_t SoftCommandBuffer::storeBytes(const void* bytes, std::size_t length) {
  const std::size_t offset = bytes_.size();
  bytes_.resize(offset + length);
  std::memcpy(bytes_.data() + offset, bytes, length);
  return offset;
}

void SoftCommandBuffer::appendBlur(BlurRecord blur) {
  if (lifecycle_.committed()) return;
  // Closes the open pass so no draw made after the blur can join a pass that runs before it.
  endOpenEncoder();
  work_.emplace_back(std::move(blur));
}

void SoftCommandBuffer::addCompletedHandler(CompletedHandler handler) {
  lifecycle_.addCompletedHandler(std::move(handler));
}

void SoftCommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) {
  lifecycle_.presentDrawable(std::move(drawable));
}

void SoftCommandBuffer::commit() {
  if (!lifecycle_.beginCommit()) return;
  // Must precede submit: once the buffer is handed over, a late draw would change records that may
  // already be executing.
  endOpenEncoder();
  timeline_->submit(shared_from_this());
}

// Tells the lifecycle when the caller is the execution thread, which would otherwise wait for work
// that it has to run itself.
void SoftCommandBuffer::waitUntilCompleted() { lifecycle_.waitUntilCompleted(timeline_->onExecutionThread()); }

bool SoftCommandBuffer::executePass(Executors& executors, const PassRecord& pass, const PassRecord* next) {
  // False means no copy was made, so execute still runs the next pass by itself.
  if (!pass.target) return false;
  auto& draws = executors.draws;
  // The list belongs to the executors and is reused from pass to pass, so the previous jobs must
  // go first.
  draws.clear();
  for (const DrawRecord& record : pass.draws)
    if (auto job = resolveDraw(record, *pass.target, bytes_)) draws.push_back(*job);
  const Image target = pass.target->image();
  std::optional<PassExecutor::ClearBytes> clear;
  if (pass.load == LoadAction::Clear) clear = clearBytes(pass.clear, target.bgra);
  std::optional<PassExecutor::FollowingCopy> copy;
  // The next pass can be merged only when its single draw samples this target, goes to a different
  // texture and resolves to the f_copy program. With two draws, or a blur in between, it runs
  // separately.
  if (next && next->target && next->target != pass.target && next->draws.size() == 1 &&
      next->draws[0].bindings.textures[0] == pass.target)
    if (auto job = resolveDraw(next->draws[0], *next->target, bytes_); job && job->fragment == Program::FCopy)
      copy = PassExecutor::FollowingCopy{next->target->image(), *job, next->target->contents()};
  // Read before the run, because contentsChanged() below marks the target as holding something
  // new.
  const ContentStamp before = pass.target->contents();
  const bool copied = executors.passes.run(executors.workers, target, clear, draws, before, copy ? &*copy : nullptr);
  executors.passes.stored(before, pass.target->contentsChanged());
  // Only when the copy was made; otherwise the next target has not been touched yet.
  if (copied) executors.passes.stored(copy->contents, next->target->contentsChanged());
  return copied;
}

void SoftCommandBuffer::execute(Executors& executors) {
  for (std::size_t i = 0; i < work_.size(); ++i) {
    if (const auto* pass = std::get_if<PassRecord>(&work_[i])) {
      // Null for the last record and also when a blur follows. With a pass, its copy and a blur
      // recorded, a merged copy moves `i` from 0 to 1 and the loop goes on to the blur at 2.
      const PassRecord* next = i + 1 < work_.size() ? std::get_if<PassRecord>(&work_[i + 1]) : nullptr;
      if (executePass(executors, *pass, next)) ++i;  // the copy after it was made with it
    } else {
      const auto& blur = std::get<BlurRecord>(work_[i]);
      // A texture of another device was turned into null by the cast in encode, so such a blur is
      // skipped here.
      if (blur.source && blur.destination && blur.weights) {
        executors.blur.run(executors.workers, blur.source->image(), blur.destination->image(), *blur.weights,
                           blur.edge);
        blur.destination->contentsChanged();
      }
    }
  }
}

void SoftCommandBuffer::complete() {
  lifecycle_.complete(*this, true, [&] {
    // Dropping the records releases the pipelines, buffers, textures and samplers they kept alive.
    work_.clear();
    bytes_.clear();
  });
}

SoftRenderEncoder::SoftRenderEncoder(std::shared_ptr<SoftCommandBuffer> owner, std::size_t pass)
    : owner_(std::move(owner)), pass_(pass) {}

// Withdraws the raw pointer the buffer was given, for an encoder dropped without endEncoding.
SoftRenderEncoder::~SoftRenderEncoder() { owner_->encoderEnded(this); }

void SoftRenderEncoder::setRenderPipelineState(std::shared_ptr<RenderPipelineState> state) {
  // A pipeline of another device becomes null, and resolveDraw then refuses the draws that use it.
  bindings_.pipeline = std::dynamic_pointer_cast<SoftPipeline>(state);
}

void SoftRenderEncoder::setVertexBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset, std::size_t index) {
  if (index != 0) return;  // the vertex functions read buffer 0 only
  bindings_.vertexBuffer = std::dynamic_pointer_cast<SoftBuffer>(buffer);
  bindings_.vertexOffset = offset;
}

void SoftRenderEncoder::setFragmentTexture(std::shared_ptr<Texture> texture, std::size_t index) {
  if (index < bindings_.textures.size()) bindings_.textures[index] = std::dynamic_pointer_cast<SoftTexture>(texture);
}

void SoftRenderEncoder::setFragmentSamplerState(std::shared_ptr<SamplerState> sampler, std::size_t index) {
  if (index == 0) bindings_.sampler = std::dynamic_pointer_cast<SoftSampler>(sampler);
}

void SoftRenderEncoder::setFragmentBytes(const void* bytes, std::size_t length, std::size_t index) {
  // The open test matters here because the bytes go into the shared command buffer; the other
  // setters touch only this encoder's bindings.
  if (!open_ || index != 0) return;
  if (!bytes || length == 0) {
    bindings_.hasBytes = false;
    return;
  }
  bindings_.hasBytes = true;
  // Each call adds a new block, so draws already recorded keep the bytes they were made with.
  bindings_.bytesOffset = owner_->storeBytes(bytes, length);
  bindings_.bytesLength = length;
}

void SoftRenderEncoder::drawPrimitives(PrimitiveType type, std::size_t vertexStart, std::size_t vertexCount) {
  if (!open_) return;
  // Copies the bindings, so later setter calls affect only later draws, and the copy holds the
  // resources until the record is cleared.
  owner_->appendDraw(pass_, DrawRecord{bindings_, type, vertexStart, vertexCount});
}

void SoftRenderEncoder::endEncoding() {
  if (!open_) return;
  open_ = false;
  owner_->encoderEnded(this);
}

std::shared_ptr<CommandBuffer> SoftCommandQueue::commandBuffer() {
  if (faults_->fails(FaultKind::CommandBuffer)) return nullptr;
  return std::make_shared<SoftCommandBuffer>(timeline_, faults_);
}

void SoftGaussianBlur::encode(CommandBuffer& commandBuffer, std::shared_ptr<Texture> source,
                              std::shared_ptr<Texture> destination) {
  auto* buffer = dynamic_cast<SoftCommandBuffer*>(&commandBuffer);
  if (!buffer) return;
  // Weights and edge mode are taken now, so a later setEdgeMode does not change a blur already
  // recorded.
  buffer->appendBlur(BlurRecord{weights_, edge_, std::dynamic_pointer_cast<SoftTexture>(source),
                                std::dynamic_pointer_cast<SoftTexture>(destination)});
}

}  // namespace gpu::soft
