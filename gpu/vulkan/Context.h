#pragma once
// The Vulkan instance, the chosen physical device, the logical device and its one queue, and what
// every object of the device shares: memory-type choice, the one pipeline layout (push
// descriptors), the shader modules, render passes by format and actions, and one-time submissions
// for uploads, readbacks and layout set-up.
#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/Types.h"
#include "gpu/vulkan/Faults.h"

namespace gpu::vulkan {

// Descriptor bindings of the one set every pipeline uses (pushed per draw).
inline constexpr std::uint32_t kBindingStorage = 0;   // v_main's vertices; the blur's weights
inline constexpr std::uint32_t kBindingTexture0 = 1;  // fragment texture index 0
inline constexpr std::uint32_t kBindingTexture1 = 2;  // fragment texture index 1
inline constexpr std::uint32_t kBindingSampler = 3;   // fragment sampler index 0
// What a shader branches or loops on: the sampler's filters and address modes, the blur's radius
// and edges. A storage buffer, not uniforms: a driver may compile a shader anew whenever the
// uniforms its branches read change (lavapipe does, on every draw, and keeps every copy).
inline constexpr std::uint32_t kBindingParameters = 4;
inline constexpr std::uint32_t kBindingDestination = 5;  // the target, read by blending shaders
inline constexpr std::uint32_t kPushConstantBytes = 32;

enum class Shader : std::uint8_t {
  VMain,
  FMain,
  VPost,
  FCopy,
  FPost,
  BlurVertex,
  BlurH,
  BlurV,
  FMainBlend,
  FCopyBlend,
  FPostBlend,  // blending in the shader
  Count
};
// The fragment function that blends over the target itself, for one that does not.
Shader blendingVariant(Shader fragment);

struct ContextOptions {
  bool allowCpu = false;    // a CPU implementation of Vulkan counts as a device
  bool validation = false;  // the validation layers with a messenger that records what they report
  // Only a device that can present to the display the program will use counts: the Wayland
  // compositor or the X display, as windowSystemChoice() says (when one can be reached).
  bool presentToDisplay = false;
};

// One physical device as the instance sees it.
struct PhysicalDeviceSummary {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  bool usable = false;  // Vulkan 1.1, a graphics queue and the extensions this device needs
  std::string why;      // what is missing when not usable
};

// What the instance finds; empty with `error` set when there is no Vulkan at all.
std::vector<PhysicalDeviceSummary> listPhysicalDevices(std::string& error);
const char* typeName(VkPhysicalDeviceType type);

class Context {
 public:
  // None, with the reason in `why`, when no fitting device can be had.
  static std::shared_ptr<Context> create(const ContextOptions& options, std::string& why);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queueFamily = 0;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memoryProperties{};
  bool swapchainSupported = false;
  bool xlibSurfaceSupported = false;
  bool waylandSurfaceSupported = false;
  // Fragments may read the target in rasterisation order (VK_EXT_rasterization_order_attachment_access):
  // blending then happens in the shaders, in floats, exactly as the software device blends.
  bool orderedTargetReads = false;
  PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkSampler fetchSampler = VK_NULL_HANDLE;  // for texel fetches, which ignore it
  std::array<VkShaderModule, static_cast<std::size_t>(Shader::Count)> modules{};

  // Submissions, presents and waits on the queue are serialised here.
  std::mutex queueMutex;
  // Set once the device reports itself lost; every later submission is then skipped.
  std::atomic<bool> lost{false};
  void noteResult(VkResult result) {
    if (result == VK_ERROR_DEVICE_LOST) lost.store(true, std::memory_order_release);
  }
  // The device's planned faults; set by the device once, before anything else can ask.
  std::shared_ptr<FaultPlan> faults;
  // What `call` returns, or VK_ERROR_DEVICE_LOST in its place (it then does not run) where a
  // loss was planned at `point`. Noted either way.
  template <class Call>
  VkResult lossBefore(FaultKind point, Call&& call) {
    const VkResult r = faults && faults->fails(point) ? VK_ERROR_DEVICE_LOST : call();
    noteResult(r);
    return r;
  }
  // The same for a wait or present that has run, reporting a planned loss only after it, so that
  // nothing the GPU still reads is let go. As a driver's would, it reports any loss before too:
  // work finished on a lost device is no frame.
  VkResult lossAfter(FaultKind point, VkResult result) {
    if (lost.load(std::memory_order_acquire) || (faults && faults->fails(point))) result = VK_ERROR_DEVICE_LOST;
    noteResult(result);
    return result;
  }

  VkShaderModule module(Shader s) const { return modules[static_cast<std::size_t>(s)]; }
  std::optional<std::uint32_t> memoryType(std::uint32_t allowedBits, VkMemoryPropertyFlags wanted) const;
  // A render pass with one colour attachment, all in the general layout (presentable: from
  // undefined to the present layout); `ordered`: the attachment is also the input attachment,
  // read in rasterisation order. Lives as long as the context.
  VkRenderPass renderPass(VkFormat format, LoadAction load, StoreAction store, bool presentable, bool ordered = false);
  // A graphics pipeline for one colour attachment of `format` with the blend state, for render
  // passes of that `ordered` kind; `specialisation` (six ints) sets a blending shader's factors.
  VkPipeline createPipeline(Shader vertex, Shader fragment, VkFormat format,
                            const VkPipelineColorBlendAttachmentState& blend, bool ordered = false,
                            const std::int32_t* specialisation = nullptr);
  // The blur's pipelines by kind (horizontal or vertical), target format and pass kind, made once.
  VkPipeline blurPipeline(Shader fragment, VkFormat format, bool ordered);
  // Records into a fresh command buffer, submits it and waits for it: false when any step fails.
  bool runOnce(const std::function<void(VkCommandBuffer)>& record);

  // What the validation layers reported as warnings or errors, oldest first.
  std::vector<std::string> validationMessages() const;
  void clearValidationMessages();
  void recordValidationMessage(std::string text);

 private:
  Context() = default;
  VkInstance acquireInstance(bool validation, bool& xlib, bool& wayland, std::string& why);
  // The first usable physical device in the driver's order that can present where asked.
  bool choosePhysicalDevice(const ContextOptions& options, std::string& why);
  // The logical device with the extensions and features the renderer uses where offered.
  bool createLogicalDevice(std::string& why);
  bool setUpShared(std::string& why);

  bool validation_ = false;
  std::mutex cacheMutex_;
  std::map<std::tuple<VkFormat, LoadAction, StoreAction, bool, bool>, VkRenderPass> renderPasses_;
  std::map<std::tuple<Shader, VkFormat, bool>, VkPipeline> blurPipelines_;
  std::mutex onceMutex_;
  VkCommandPool oncePool_ = VK_NULL_HANDLE;
  VkFence onceFence_ = VK_NULL_HANDLE;
  mutable std::mutex messagesMutex_;
  std::vector<std::string> messages_;
};

VkFormat toVkFormat(PixelFormat format);

// A global barrier: everything before (in this buffer and earlier submissions) finishes its
// writes before anything after reads or writes. Passes and the blur are ordered this way.
void fullBarrier(VkCommandBuffer commandBuffer);

}  // namespace gpu::vulkan
