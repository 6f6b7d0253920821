/*
 * Sets up the Vulkan side of the device and offers the helpers that rendering code draws on.
 * Context::create runs in a fixed order: it takes a process-wide instance, picks a physical
 * device, makes the logical device with one queue, then builds the layouts, shader modules,
 * sampler, command pool and fence that the rest relies on. A step that fails leaves a reason in a
 * string and a half-built Context, which the destructor can take apart. After that, render passes
 * and blur pipelines are built on demand and cached under one mutex, and short one-off GPU work
 * goes through runOnce, which blocks until it is done. Validation messages travel from the layers
 * through the shared instance to the validated contexts on its listener list.
 */
#include "gpu/vulkan/Context.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xlib.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/vulkan/DisplayProbe.h"

namespace gpu::vulkan {
namespace {

// The included file supplies the array's initialiser list. Storing the code as 32-bit words rather
// than bytes gives it the alignment that vkCreateShaderModule requires of pCode.
const std::uint32_t kVMainCode[] = {
#include "gpu/vulkan/shaders/v_main.vert.inc"
};
const std::uint32_t kFMainCode[] = {
#include "gpu/vulkan/shaders/f_main.frag.inc"
};
const std::uint32_t kVPostCode[] = {
#include "gpu/vulkan/shaders/v_post.vert.inc"
};
const std::uint32_t kFCopyCode[] = {
#include "gpu/vulkan/shaders/f_copy.frag.inc"
};
const std::uint32_t kFPostCode[] = {
#include "gpu/vulkan/shaders/f_post.frag.inc"
};
const std::uint32_t kBlurVertexCode[] = {
#include "gpu/vulkan/shaders/blur.vert.inc"
};
const std::uint32_t kFMainBlendCode[] = {
#include "gpu/vulkan/shaders/f_main.frag.blend.inc"
};
const std::uint32_t kFCopyBlendCode[] = {
#include "gpu/vulkan/shaders/f_copy.frag.blend.inc"
};
const std::uint32_t kFPostBlendCode[] = {
#include "gpu/vulkan/shaders/f_post.frag.blend.inc"
};
const std::uint32_t kBlurHCode[] = {
#include "gpu/vulkan/shaders/blur_h.frag.inc"
};
const std::uint32_t kBlurVCode[] = {
#include "gpu/vulkan/shaders/blur_v.frag.inc"
};

// A view of one of the arrays above. The size is in bytes, not words, because that is the unit of
// codeSize in VkShaderModuleCreateInfo.
struct Code {
  const std::uint32_t* words;
  std::size_t bytes;
};
// Takes the array by reference so that sizeof sees the whole array: 300 words give 1200 bytes.
// With a pointer parameter it would give the size of a pointer instead.
template <std::size_t N>
constexpr Code code(const std::uint32_t (&words)[N]) {
  return {words, sizeof words};
}
// setUpShared turns entry i into modules[i], so the order here has to follow the Shader enum. A
// new shader needs its entry at the matching position.
const Code kShaderCode[] = {code(kVMainCode),      code(kFMainCode),      code(kVPostCode),     code(kFCopyCode),
                            code(kFPostCode),      code(kBlurVertexCode), code(kBlurHCode),     code(kBlurVCode),
                            code(kFMainBlendCode), code(kFCopyBlendCode), code(kFPostBlendCode)};
// Checks the number of entries only. Two entries swapped by mistake would still compile and bind
// the wrong shader.
static_assert(std::size(kShaderCode) == static_cast<std::size_t>(Shader::Count));

const char* const kValidationLayer = "VK_LAYER_KHRONOS_validation";

bool hasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Asks twice, first for the count and then for the entries. Any result but VK_SUCCESS gives an
// empty list, and that includes VK_INCOMPLETE, so callers see a failed query as "no extensions".
std::vector<VkExtensionProperties> instanceExtensions() {
  std::uint32_t n = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) != VK_SUCCESS) return {};
  std::vector<VkExtensionProperties> list(n);
  if (vkEnumerateInstanceExtensionProperties(nullptr, &n, list.data()) != VK_SUCCESS) return {};
  // The second call writes back how many entries it filled, which can be fewer than the first call
  // announced; the surplus blank ones are cut off.
  list.resize(n);
  return list;
}

std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice physical) {
  std::uint32_t n = 0;
  if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &n, nullptr) != VK_SUCCESS) return {};
  std::vector<VkExtensionProperties> list(n);
  if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &n, list.data()) != VK_SUCCESS) return {};
  list.resize(n);
  return list;
}

bool layerAvailable(const char* name) {
  std::uint32_t n = 0;
  if (vkEnumerateInstanceLayerProperties(&n, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(n);
  if (vkEnumerateInstanceLayerProperties(&n, layers.data()) != VK_SUCCESS) return false;
  // Runs to n rather than layers.size(), since the second call may have lowered n.
  for (std::uint32_t i = 0; i < n; ++i)
    if (std::strcmp(layers[i].layerName, name) == 0) return true;
  return false;
}

// The process's Vulkan instance, one with and one without the validation layers, made on first
// use and kept until the process ends. Destroying an instance makes the loader unload the driver
// and layers; doing that each time a device goes (perhaps on its completion thread, while another
// thread makes the next device) races with the driver's own teardown and leaves leak reports in
// unloaded code behind. Kept, it also spares each new device the driver's load time.
struct SharedInstance {
  // Guards the fields from made to messenger while the instance is being created. Where both locks
  // are needed, it is taken before listenersMutex.
  std::mutex mutex;
  // Means that creation was attempted, not that it worked. A failure is therefore remembered, and
  // later callers get the same null instance and reason without another try.
  bool made = false;
  VkInstance instance = VK_NULL_HANDLE;
  // Whether the surface extension for X windows was found and requested; wayland below is the same
  // for Wayland surfaces. Each context copies both when it acquires the instance.
  bool xlib = false;
  bool wayland = false;
  // The reason for a failure, empty while the instance is usable.
  std::string why;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  std::mutex listenersMutex;        // apart: the layers report while the instance is being made
  std::vector<Context*> listeners;  // Not owned: each context leaves the list as it goes.
};

// Layers are fixed when an instance is created, so contexts with and without validation cannot
// share one. Both holders are allocated at the first call, and the initialisation of function
// statics is thread-safe; the Vulkan instances themselves are made later, under each holder's
// mutex.
SharedInstance& sharedInstance(bool validation) {
  // Deliberately never destroyed (see above).
  static SharedInstance* const plain = new SharedInstance();
  static SharedInstance* const validated = new SharedInstance();
  return validation ? *validated : *plain;
}

// Runs on whichever thread made the Vulkan call being reported, inside that call. It takes
// listenersMutex, so no code may hold that mutex while calling Vulkan on the validated instance,
// or the thread would deadlock on itself.
VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The instance is shared: every validated context alive hears what the layers report.
  auto* shared = static_cast<SharedInstance*>(user);
  // Held for the whole loop, so a context being destroyed cannot leave the list, and be freed,
  // while its message is being recorded.
  std::lock_guard lock(shared->listenersMutex);
  for (Context* c : shared->listeners)
    c->recordValidationMessage(data && data->pMessage ? data->pMessage : "(no message)");
  // VK_FALSE lets the reported Vulkan call go ahead; VK_TRUE would make it fail.
  return VK_FALSE;
}

// Returns null with the reason in why, or the instance with why left as it was. The two flags are
// outputs that tell which window systems the instance can make surfaces for.
VkInstance createInstance(bool validation, bool& xlib, bool& wayland, std::string& why) {
  const auto available = instanceExtensions();
  std::vector<const char*> extensions;
  const bool surfaces = hasExtension(available, VK_KHR_SURFACE_EXTENSION_NAME);
  // The window-system extensions depend on VK_KHR_surface, so without it neither counts as
  // available, even if the loader lists them.
  xlib = surfaces && hasExtension(available, VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
  wayland = surfaces && hasExtension(available, VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME);
  // Surfaces are optional: with neither window system present the instance is made without surface
  // extensions and can still be used for rendering off screen.
  if (surfaces && (xlib || wayland)) extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
  if (xlib) extensions.push_back(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
  if (wayland) extensions.push_back(VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME);
  std::vector<const char*> layers;
  if (validation) {
    // Both are needed: the layer does the checking and the debug-utils extension carries its
    // messages to onMessage. A request for validation fails here rather than going on quietly
    // without it.
    if (!layerAvailable(kValidationLayer) || !hasExtension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      why = "the Vulkan validation layers are not installed";
      return VK_NULL_HANDLE;
    }
    layers.push_back(kValidationLayer);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  // Version 1.1 is what makes vkGetPhysicalDeviceFeatures2, used in createLogicalDevice, a core
  // function. summarise turns down devices below the same version.
  const VkApplicationInfo app{.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
                              .pApplicationName = "Glyphfall",
                              .applicationVersion = 1,
                              .pEngineName = "Glyphfall",
                              .engineVersion = 1,
                              .apiVersion = VK_API_VERSION_1_1};
  const VkInstanceCreateInfo info{.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
                                  .pApplicationInfo = &app,
                                  .enabledLayerCount = static_cast<std::uint32_t>(layers.size()),
                                  .ppEnabledLayerNames = layers.data(),
                                  .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
                                  .ppEnabledExtensionNames = extensions.data()};
  VkInstance instance = VK_NULL_HANDLE;
  const VkResult result = vkCreateInstance(&info, nullptr, &instance);
  if (result != VK_SUCCESS) {
    why = result == VK_ERROR_INCOMPATIBLE_DRIVER
              ? "no Vulkan driver is installed"
              : "the Vulkan instance could not be created (" + std::to_string(result) + ")";
    return VK_NULL_HANDLE;
  }
  return instance;
}

// Returns the lowest-numbered family that can do graphics. The answer is the same for each call on
// one device, so the family checked for presenting in choosePhysicalDevice is the one the queue is
// later made from.
std::optional<std::uint32_t> graphicsFamily(VkPhysicalDevice physical) {
  std::uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &n, nullptr);
  std::vector<VkQueueFamilyProperties> families(n);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &n, families.data());
  for (std::uint32_t i = 0; i < n; ++i)
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) return i;
  return std::nullopt;
}

// Tests the requirements in order and records the first that fails, so a device lacking both
// Vulkan 1.1 and push descriptors is reported for the version alone. A usable result guarantees
// that graphicsFamily has a value, which callers rely on when they dereference it unchecked.
PhysicalDeviceSummary summarise(VkPhysicalDevice physical) {
  VkPhysicalDeviceProperties p{};
  vkGetPhysicalDeviceProperties(physical, &p);
  PhysicalDeviceSummary s{.name = p.deviceName, .type = p.deviceType};
  if (p.apiVersion < VK_API_VERSION_1_1)
    s.why = "Vulkan 1.1 is not supported";
  else if (!graphicsFamily(physical))
    s.why = "no graphics queue";
  else if (!hasExtension(deviceExtensions(physical), VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
    s.why = "VK_KHR_push_descriptor is missing";
  else
    s.usable = true;
  return s;
}

bool isCpu(VkPhysicalDeviceType type) { return type == VK_PHYSICAL_DEVICE_TYPE_CPU; }

// Keeps the driver's order, which decides the choice in choosePhysicalDevice. A failed query looks
// the same as a system without devices.
std::vector<VkPhysicalDevice> physicalDevices(VkInstance instance) {
  std::uint32_t n = 0;
  if (vkEnumeratePhysicalDevices(instance, &n, nullptr) != VK_SUCCESS) return {};
  std::vector<VkPhysicalDevice> list(n);
  if (vkEnumeratePhysicalDevices(instance, &n, list.data()) != VK_SUCCESS) return {};
  list.resize(n);
  return list;
}

}  // namespace

// Maps a fragment shader to the version of it used for blending. Shaders without one, such as the
// blur passes, come back unchanged, so the caller need not test for them first.
Shader blendingVariant(Shader fragment) {
  switch (fragment) {
    case Shader::FMain: return Shader::FMainBlend;
    case Shader::FCopy: return Shader::FCopyBlend;
    case Shader::FPost: return Shader::FPostBlend;
    default: return fragment;
  }
}

const char* typeName(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
    default: return "other";
  }
}

// The shared instance, made on first use; null with the reason when it cannot be had.
VkInstance Context::acquireInstance(bool validation, bool& xlib, bool& wayland, std::string& why) {
  // Contexts with the same validation setting share this holder. The lock below is kept to the
  // end, so a second thread asking meanwhile waits for the finished instance instead of making its
  // own.
  SharedInstance& shared = sharedInstance(validation);
  std::lock_guard lock(shared.mutex);
  if (!shared.made) {
    // Set before the attempt, so that a failure also counts as made and is not repeated for each
    // new context.
    shared.made = true;
    shared.instance = createInstance(validation, shared.xlib, shared.wayland, shared.why);
    if (shared.instance && validation) {
      // The debug-utils functions belong to an extension and are not exported by the loader as
      // ordinary symbols, so the pointer has to be looked up for this instance.
      auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(shared.instance, "vkCreateDebugUtilsMessengerEXT"));
      const VkDebugUtilsMessengerCreateInfoEXT info{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
                                                    .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                                                       VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                                    .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                                                   VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                                                   VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
                                                    .pfnUserCallback = onMessage,
                                                    .pUserData = &shared};
      // A validated instance whose messages cannot be heard is treated as a failure. It is
      // destroyed at once and set to null, and the stored reason then reaches this caller and
      // later ones.
      if (!create || create(shared.instance, &info, nullptr, &shared.messenger) != VK_SUCCESS) {
        shared.why = "the validation messenger could not be created";
        vkDestroyInstance(shared.instance, nullptr);
        shared.instance = VK_NULL_HANDLE;
      }
    }
  }
  xlib = shared.xlib;
  wayland = shared.wayland;
  // Overwrites what the caller had in why, with an empty string on success.
  why = shared.why;
  // A context is listed only if it got an instance; the destructor tests the same two conditions
  // before taking it off the list again.
  if (shared.instance && validation) {
    std::lock_guard listening(shared.listenersMutex);
    shared.listeners.push_back(this);
  }
  return shared.instance;
}

// Lists unusable devices too, each with its reason, and CPU implementations without a filter. It
// goes through the same instance as contexts without validation, so whichever comes first creates
// it and the other reuses it.
std::vector<PhysicalDeviceSummary> listPhysicalDevices(std::string& error) {
  SharedInstance& shared = sharedInstance(false);
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.made) {
      shared.made = true;
      shared.instance = createInstance(false, shared.xlib, shared.wayland, shared.why);
    }
  }
  // Read after the lock is released: once made is set and the mutex has been let go, these fields
  // no longer change. An empty list with an empty error means that the instance works but reported
  // no devices.
  error = shared.why;
  if (!shared.instance) return {};
  std::vector<PhysicalDeviceSummary> out;
  for (VkPhysicalDevice physical : physicalDevices(shared.instance)) out.push_back(summarise(physical));
  return out;
}

VkFormat toVkFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::RGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case PixelFormat::BGRA8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case PixelFormat::Invalid: break;
  }
  // Reached for Invalid and for values outside the enum, so callers can test for
  // VK_FORMAT_UNDEFINED.
  return VK_FORMAT_UNDEFINED;
}

// Orders everything submitted earlier on the queue before everything after it, and makes earlier
// writes visible to later reads and writes. Only writes are named as source, since finished reads
// leave nothing to make visible. It has to be recorded outside the passes made by renderPass,
// which declare no self-dependency.
void fullBarrier(VkCommandBuffer commandBuffer) {
  const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                                .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
}

// The order matters: choosing a device needs the instance and its surface flags, the logical
// device needs the queue family, and the shared objects need the device. On an early return the
// last reference to c goes, and the destructor releases what was made so far.
std::shared_ptr<Context> Context::create(const ContextOptions& options, std::string& why) {
  std::shared_ptr<Context> c(new Context());
  c->validation_ = options.validation;
  c->instance = c->acquireInstance(options.validation, c->xlibSurfaceSupported, c->waylandSurfaceSupported, why);
  if (!c->instance) return nullptr;

  if (!c->choosePhysicalDevice(options, why)) return nullptr;
  vkGetPhysicalDeviceProperties(c->physical, &c->properties);
  vkGetPhysicalDeviceMemoryProperties(c->physical, &c->memoryProperties);
  // Has a value, because choosePhysicalDevice accepts a device only after summarise has found a
  // graphics family on it.
  c->queueFamily = *graphicsFamily(c->physical);

  if (!c->createLogicalDevice(why) || !c->setUpShared(why)) return nullptr;
  return c;
}

// Fails early if the instance lacks the surface extension for the display in use, because no
// device could make up for that. After that the first candidate to pass all the tests wins; there
// is no preference for a discrete GPU over an integrated one.
bool Context::choosePhysicalDevice(const ContextOptions& options, std::string& why) {
  // The first usable device in the driver's order; a CPU implementation only when allowed.
  std::string skipped;
  const DisplayProbe probe(options.presentToDisplay);
  if (probe.display && !xlibSurfaceSupported) {
    why = "the Vulkan driver cannot present to X windows";
    return false;
  }
  if (probe.compositor && !waylandSurfaceSupported) {
    why = "the Vulkan driver cannot present to Wayland surfaces";
    return false;
  }
  for (VkPhysicalDevice candidate : physicalDevices(instance)) {
    const PhysicalDeviceSummary s = summarise(candidate);
    if (!s.usable) {
      // Overwritten by each rejected device, so the final message names the last one. With an
      // outdated GPU followed by a CPU implementation that is not allowed, it reports only the
      // latter.
      skipped = s.name + ": " + s.why;
      continue;
    }
    if (isCpu(s.type) && !options.allowCpu) {
      skipped = s.name + " is a CPU implementation";
      continue;
    }
    if (!probe.canPresent(instance, candidate, *graphicsFamily(candidate))) {
      skipped = s.name + " cannot present to this display";
      continue;
    }
    physical = candidate;
    break;
  }
  if (!physical) {
    why = skipped.empty() ? "no Vulkan device was found" : "no fitting Vulkan device (" + skipped + ")";
    return false;
  }
  return true;
}

// Push descriptors are required and were checked by summarise. Swap chains, ordered target reads
// and maintenance4 are optional: they are enabled when the device offers them, and the first two
// are recorded in fields for other code to consult.
bool Context::createLogicalDevice(std::string& why) {
  std::vector<const char*> extensions{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  const auto available = deviceExtensions(physical);
  swapchainSupported = hasExtension(available, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (swapchainSupported) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // Declared at function level, like relaxed below, because the pNext chain points at it until
  // vkCreateDevice has returned.
  VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT ordered{
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
  if (hasExtension(available, VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME)) {
    VkPhysicalDeviceFeatures2 features{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, .pNext = &ordered};
    vkGetPhysicalDeviceFeatures2(physical, &features);
    // Listing the extension does not prove that the feature for colour attachments is there, so
    // the feature bit decides, and the extension is enabled only with it.
    orderedTargetReads = ordered.rasterizationOrderColorAttachmentAccess == VK_TRUE;
    if (orderedTargetReads) extensions.push_back(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);
  }
  // The query filled in all that the device supports, and handing the struct to vkCreateDevice
  // would switch all of it on. Only the colour feature is wanted, so the other two are cleared.
  ordered.rasterizationOrderDepthAttachmentAccess = VK_FALSE;
  ordered.rasterizationOrderStencilAttachmentAccess = VK_FALSE;
  ordered.pNext = nullptr;
  // v_main's colour output goes unread by f_copy and f_post, which the interface allows; with
  // maintenance4 Vulkan allows it too.
  VkPhysicalDeviceMaintenance4FeaturesKHR relaxed{.sType =
                                                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES_KHR};
  // Head of the chain of features to enable. With both extensions it ends up as relaxed, then
  // ordered, then null; with only one it holds that struct alone; with neither it is null.
  void* features = orderedTargetReads ? static_cast<void*>(&ordered) : nullptr;
  if (hasExtension(available, VK_KHR_MAINTENANCE_4_EXTENSION_NAME)) {
    VkPhysicalDeviceFeatures2 query{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, .pNext = &relaxed};
    vkGetPhysicalDeviceFeatures2(physical, &query);
    // Linked only after the query, so that vkGetPhysicalDeviceFeatures2 does not write into
    // ordered again and undo the two fields cleared above.
    relaxed.pNext = features;
    if (relaxed.maintenance4) {
      extensions.push_back(VK_KHR_MAINTENANCE_4_EXTENSION_NAME);
      features = &relaxed;
    }
  }
  const float priority = 1.0f;
  const VkDeviceQueueCreateInfo queueInfo{.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
                                          .queueFamilyIndex = queueFamily,
                                          .queueCount = 1,
                                          .pQueuePriorities = &priority};
  const VkDeviceCreateInfo deviceInfo{.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
                                      .pNext = features,
                                      .queueCreateInfoCount = 1,
                                      .pQueueCreateInfos = &queueInfo,
                                      .enabledExtensionCount = static_cast<std::uint32_t>(extensions.size()),
                                      .ppEnabledExtensionNames = extensions.data()};
  if (const VkResult r = vkCreateDevice(physical, &deviceInfo, nullptr, &device); r != VK_SUCCESS) {
    // The handle is not to be relied on after a failure, and the destructor uses it to decide
    // whether there is anything to destroy.
    device = VK_NULL_HANDLE;
    why = std::string("the Vulkan device could not be created on ") + properties.deviceName + " (" + std::to_string(r) +
          ")";
    return false;
  }
  vkGetDeviceQueue(device, queueFamily, 0, &queue);
  // Comes from an extension, so it is fetched from this device and must be called with its command
  // buffers only.
  pushDescriptorSet =
      reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
  return pushDescriptorSet != nullptr;
}

// Makes the objects that pipelines and one-off work share. It stops at the first failure and
// leaves the remaining handles null, which the destructor skips.
bool Context::setUpShared(std::string& why) {
  // One layout serves all pipelines, so a given shader need not use each binding. The destination
  // binding is an input attachment, which renderPass supplies only to ordered passes. The number
  // of entries has to agree with bindingCount below.
  const VkDescriptorSetLayoutBinding bindings[] = {
      {kBindingStorage, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
       nullptr},
      {kBindingTexture0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {kBindingTexture1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {kBindingSampler, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {kBindingParameters, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {kBindingDestination, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
  };
  // With the push flag, descriptors are written straight into the command buffer, so there is no
  // descriptor pool to size or sets to keep alive until the GPU is done.
  const VkDescriptorSetLayoutCreateInfo setInfo{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
                                                .flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR,
                                                .bindingCount = 6,
                                                .pBindings = bindings};
  const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, kPushConstantBytes};
  if (vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout) != VK_SUCCESS) {
    why = "the descriptor set layout could not be created";
    return false;
  }
  const VkPipelineLayoutCreateInfo layoutInfo{.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
                                              .setLayoutCount = 1,
                                              .pSetLayouts = &setLayout,
                                              .pushConstantRangeCount = 1,
                                              .pPushConstantRanges = &range};
  if (vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout) != VK_SUCCESS) {
    why = "the pipeline layout could not be created";
    return false;
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const VkShaderModuleCreateInfo info{.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                        .codeSize = kShaderCode[i].bytes,
                                        .pCode = kShaderCode[i].words};
    if (vkCreateShaderModule(device, &info, nullptr, &modules[i]) != VK_SUCCESS) {
      why = "a shader module could not be created";
      return false;
    }
  }
  // Does no filtering of its own: a lookup returns the nearest texel, and coordinates outside the
  // image are clamped to its edge.
  const VkSamplerCreateInfo samplerInfo{.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
                                        .magFilter = VK_FILTER_NEAREST,
                                        .minFilter = VK_FILTER_NEAREST,
                                        .mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST,
                                        .addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                        .addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                        .addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                        .maxLod = 0.0f};
  if (vkCreateSampler(device, &samplerInfo, nullptr, &fetchSampler) != VK_SUCCESS) {
    why = "a sampler could not be created";
    return false;
  }
  // These buffers are short-lived, and the pool has no reset flag, so runOnce allocates a fresh
  // one for each call and frees it afterwards.
  const VkCommandPoolCreateInfo poolInfo{.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
                                         .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
                                         .queueFamilyIndex = queueFamily};
  // Created unsignalled, which vkQueueSubmit requires; runOnce resets it after each wait to keep
  // it so.
  const VkFenceCreateInfo fenceInfo{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkCreateCommandPool(device, &poolInfo, nullptr, &oncePool_) != VK_SUCCESS ||
      vkCreateFence(device, &fenceInfo, nullptr, &onceFence_) != VK_SUCCESS) {
    why = "a command pool could not be created";
    return false;
  }
  return true;
}

// Also runs for contexts that create gave up on, hence the test before each handle. The instance
// is left alone, since it belongs to the whole process.
Context::~Context() {
  if (device) {
    // Nothing below may be destroyed while the GPU still uses it.
    vkDeviceWaitIdle(device);
    for (auto& [key, pass] : renderPasses_) vkDestroyRenderPass(device, pass, nullptr);
    for (auto& [key, pipeline] : blurPipelines_) vkDestroyPipeline(device, pipeline, nullptr);
    if (onceFence_) vkDestroyFence(device, onceFence_, nullptr);
    if (oncePool_) vkDestroyCommandPool(device, oncePool_, nullptr);
    if (fetchSampler) vkDestroySampler(device, fetchSampler, nullptr);
    for (VkShaderModule m : modules)
      if (m) vkDestroyShaderModule(device, m, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  // Comes after the device is destroyed, so that messages raised during the teardown still reach
  // this context. The lock is taken only now because onMessage needs it during those Vulkan calls.
  if (instance && validation_) {
    SharedInstance& shared = sharedInstance(true);
    std::lock_guard lock(shared.listenersMutex);
    std::erase(shared.listeners, this);
  }
}

// Returns the first type that is both allowed and has all the wanted properties; extra ones do no
// harm. With allowedBits 0b110, type 0 is passed over, type 1 is too if it lacks a wanted flag,
// and type 2 is returned if it has them all. No match gives nullopt, so callers can retry with
// fewer flags.
std::optional<std::uint32_t> Context::memoryType(std::uint32_t allowedBits, VkMemoryPropertyFlags wanted) const {
  for (std::uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i)
    if ((allowedBits & (1u << i)) && (memoryProperties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return std::nullopt;
}

// Returns a cached pass, which the context owns and callers must not destroy. The lock spans
// lookup and creation, so two threads cannot build the same pass twice. A failure returns null and
// is not cached, so the next call tries again.
VkRenderPass Context::renderPass(VkFormat format, LoadAction load, StoreAction store, bool presentable, bool ordered) {
  std::lock_guard lock(cacheMutex_);
  const auto key = std::make_tuple(format, load, store, presentable, ordered);
  if (auto found = renderPasses_.find(key); found != renderPasses_.end()) return found->second;
  VkAttachmentLoadOp loadOp = load == LoadAction::Clear  ? VK_ATTACHMENT_LOAD_OP_CLEAR
                              : load == LoadAction::Load ? VK_ATTACHMENT_LOAD_OP_LOAD
                                                         : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  // A swap-chain image arrives with undefined contents: loading it would read nothing.
  if (presentable && loadOp == VK_ATTACHMENT_LOAD_OP_LOAD) loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  // Ordinary targets enter and leave in the GENERAL layout, so the pass makes no transition and
  // the image must already be in it. A presentable image starts as UNDEFINED, which discards its
  // old contents, and ends ready for presenting.
  const VkAttachmentDescription attachment{
      .format = format,
      .samples = VK_SAMPLE_COUNT_1_BIT,
      .loadOp = loadOp,
      .storeOp = store == StoreAction::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
      .stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE,
      .stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE,
      .initialLayout = presentable ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL,
      .finalLayout = presentable ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_GENERAL};
  // Used as colour attachment and, in an ordered pass, also as input attachment. GENERAL is a
  // layout that permits both uses at once.
  const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_GENERAL};
  // An ordered pass lets a fragment read what earlier fragments wrote to the same pixel without a
  // barrier between draws. The pipelines used in it need the matching blend flag, which
  // createPipeline sets from the same argument.
  const VkSubpassDescription subpass{
      .flags = ordered ? static_cast<VkSubpassDescriptionFlags>(
                             VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT)
                       : 0u,
      .pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
      .inputAttachmentCount = ordered ? 1u : 0u,
      .pInputAttachments = ordered ? &reference : nullptr,
      .colorAttachmentCount = 1,
      .pColorAttachments = &reference};
  // The barrier before each pass orders it against earlier work; these order the pass against
  // the layout changes of a presentable image.
  const VkSubpassDependency dependencies[] = {
      {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
       VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0},
      {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, 0},
  };
  const VkRenderPassCreateInfo info{.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
                                    .attachmentCount = 1,
                                    .pAttachments = &attachment,
                                    .subpassCount = 1,
                                    .pSubpasses = &subpass,
                                    .dependencyCount = 2,
                                    .pDependencies = dependencies};
  VkRenderPass pass = VK_NULL_HANDLE;
  if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
  renderPasses_.emplace(key, pass);
  return pass;
}

// Builds a new pipeline on each call and caches nothing; the caller owns the result. A non-null
// specialisation must point to six 32-bit integers, and null keeps the constants' defaults in the
// shader.
VkPipeline Context::createPipeline(Shader vertex, Shader fragment, VkFormat format,
                                   const VkPipelineColorBlendAttachmentState& blend, bool ordered,
                                   const std::int32_t* specialisation) {
  // Load and store actions and layouts do not affect render pass compatibility, so a pipeline
  // built against this pass also fits the clearing, loading and presentable ones. The format and
  // the ordered flag do matter and have to match the pass it is used in.
  const VkRenderPass compatible = renderPass(format, LoadAction::Clear, StoreAction::Store, false, ordered);
  if (!compatible) return VK_NULL_HANDLE;
  VkSpecializationMapEntry entries[6];
  // Constant i takes the four bytes at offset 4 * i, so constant 5 reads bytes 20 to 23 of the 24
  // passed in.
  for (std::uint32_t i = 0; i < 6; ++i) entries[i] = {i, i * 4, 4};
  const VkSpecializationInfo specialisationInfo{6, entries, 6 * sizeof(std::int32_t), specialisation};
  const VkPipelineShaderStageCreateInfo stages[] = {
      {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
       .stage = VK_SHADER_STAGE_VERTEX_BIT,
       .module = module(vertex),
       .pName = "main"},
      {.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
       .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
       .module = module(fragment),
       .pName = "main",
       .pSpecializationInfo = specialisation ? &specialisationInfo : nullptr},
  };
  // Left empty because there are no vertex attributes: a vertex shader gets its input from the
  // bound storage buffer or from the vertex index.
  const VkPipelineVertexInputStateCreateInfo vertexInput{.sType =
                                                             VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  const VkPipelineInputAssemblyStateCreateInfo assembly{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
      .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST};
  const VkPipelineViewportStateCreateInfo viewport{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, .viewportCount = 1, .scissorCount = 1};
  const VkPipelineRasterizationStateCreateInfo raster{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
      .polygonMode = VK_POLYGON_MODE_FILL,
      .cullMode = VK_CULL_MODE_NONE,
      .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
      .lineWidth = 1.0f};
  const VkPipelineMultisampleStateCreateInfo multisample{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT};
  const VkPipelineColorBlendStateCreateInfo blending{
      .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
      .flags = ordered ? static_cast<VkPipelineColorBlendStateCreateFlags>(
                             VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT)
                       : 0u,
      .attachmentCount = 1,
      .pAttachments = &blend};
  // Keeps the target size out of the pipeline. Both must be set in the command buffer before a
  // draw.
  const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  const VkPipelineDynamicStateCreateInfo dynamic{.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
                                                 .dynamicStateCount = 2,
                                                 .pDynamicStates = dynamicStates};
  const VkGraphicsPipelineCreateInfo info{.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
                                          .stageCount = 2,
                                          .pStages = stages,
                                          .pVertexInputState = &vertexInput,
                                          .pInputAssemblyState = &assembly,
                                          .pViewportState = &viewport,
                                          .pRasterizationState = &raster,
                                          .pMultisampleState = &multisample,
                                          .pColorBlendState = &blending,
                                          .pDynamicState = &dynamic,
                                          .layout = pipelineLayout,
                                          .renderPass = compatible,
                                          .subpass = 0};
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return pipeline;
}

// Returns a cached pipeline that the context owns, or null if it could not be built; a failure is
// not remembered.
VkPipeline Context::blurPipeline(Shader fragment, VkFormat format, bool ordered) {
  const auto key = std::make_tuple(fragment, format, ordered);
  {
    // Released again before createPipeline, which reaches renderPass and so takes the same mutex.
    // It also keeps slow pipeline compilation from blocking other users of the cache.
    std::lock_guard lock(cacheMutex_);
    if (auto found = blurPipelines_.find(key); found != blurPipelines_.end()) return found->second;
  }
  const VkPipelineColorBlendAttachmentState noBlend{
      .blendEnable = VK_FALSE,
      .colorWriteMask =
          VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT};
  VkPipeline pipeline = createPipeline(Shader::BlurVertex, fragment, format, noBlend, ordered);
  if (!pipeline) return VK_NULL_HANDLE;
  std::lock_guard lock(cacheMutex_);
  auto [it, inserted] = blurPipelines_.emplace(key, pipeline);
  // Two threads may both miss the cache and build the pipeline. The second to arrive finds the key
  // taken, destroys its own copy and returns the first one, so callers agree on one handle.
  if (!inserted) vkDestroyPipeline(device, pipeline, nullptr);
  return it->second;
}

// Records, submits and waits, so on true the GPU has finished the work and its results are visible
// to later commands. The callback runs on the calling thread with onceMutex_ held and must not
// call runOnce itself.
bool Context::runOnce(const std::function<void(VkCommandBuffer)>& record) {
  if (lost.load(std::memory_order_acquire)) return false;
  // The pool and the fence serve one caller at a time, so this is held until the command buffer
  // has been freed.
  std::lock_guard once(onceMutex_);
  const VkCommandBufferAllocateInfo allocate{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
                                             .commandPool = oncePool_,
                                             .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                             .commandBufferCount = 1};
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(device, &allocate, &cb) != VK_SUCCESS) return false;
  const VkCommandBufferBeginInfo begin{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                                       .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT};
  bool ok = vkBeginCommandBuffer(cb, &begin) == VK_SUCCESS;
  if (ok) {
    fullBarrier(cb);
    record(cb);
    fullBarrier(cb);
    ok = vkEndCommandBuffer(cb) == VK_SUCCESS;
  }
  if (ok) {
    const VkSubmitInfo submit{.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO, .commandBufferCount = 1, .pCommandBuffers = &cb};
    VkResult r;
    {
      // Queue access must be serialised between threads. The lock covers the submission but not
      // the wait, so others can submit while this call blocks.
      std::lock_guard lock(queueMutex);
      r = lossBefore(FaultKind::LossAtSubmit, [&] { return vkQueueSubmit(queue, 1, &submit, onceFence_); });
    }
    ok = r == VK_SUCCESS;
    // Only a successful submission is waited for: without one nothing would ever signal the fence,
    // and the wait has no time limit.
    if (ok) {
      r = lossAfter(FaultKind::LossAtWait, vkWaitForFences(device, 1, &onceFence_, VK_TRUE, UINT64_MAX));
      ok = r == VK_SUCCESS;
      vkResetFences(device, 1, &onceFence_);
    }
  }
  vkFreeCommandBuffers(device, oncePool_, 1, &cb);
  return ok;
}

// Returns a copy made under the lock, because another thread may append a message at any time.
std::vector<std::string> Context::validationMessages() const {
  std::lock_guard lock(messagesMutex_);
  return messages_;
}

void Context::clearValidationMessages() {
  std::lock_guard lock(messagesMutex_);
  messages_.clear();
}

// onMessage calls this with listenersMutex held, inside a Vulkan call, so it must not call Vulkan
// on the validated instance: a new message would need that mutex again. The list grows until
// clearValidationMessages is called.
void Context::recordValidationMessage(std::string text) {
  std::fprintf(stderr, "Vulkan validation: %s\n", text.c_str());
  std::lock_guard lock(messagesMutex_);
  messages_.push_back(std::move(text));
}

}  // namespace gpu::vulkan
