/*
 * Keeps the table of shared-buffer slices registered through memRegister, keyed by numeric handles
 * handed out in rising order from 1. A descriptor is accepted only if it is custom memory carrying
 * a SharedBufferInfo whose fd the DspSim library reports with the same block size, and whose
 * element width times its dimensions fits in the block past the offset. Registration and
 * deregistration both check the whole batch before changing anything, honour a failure queued for
 * their name, and journal one line per handle. forgetRegistrations empties the table and restarts
 * numbering at 1.
 */
#include "Platform/Mox/MoxMemory.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/Mox/MoxRecords.hpp"
#include "Platform/Mox/MoxState.hpp"

namespace ume::moxsim {

namespace {

// Guards g_registrations and g_nextHandle together; the lookups and counts below take it as well.
std::mutex g_mutex;
std::map<uintptr_t, SharedBufferInfo> g_registrations;
// Only grows between resets, so a deregistered handle's number is not handed out again, and 0 is
// never handed out.
uintptr_t g_nextHandle = 1;

uintptr_t handleNumber(Ume_MemHandle_t handle) { return reinterpret_cast<uintptr_t>(handle); }

// Bytes of one element: the type code's two low hex digits read as decimal
// give its width in bits.
uint64_t elementBytes(Ume_DataType_t dataType) {
  const uint32_t code = static_cast<uint32_t>(dataType);
  // For example, a code whose low byte is 0x32 gives 3 * 10 + 2 = 32 bits, so 4 bytes.
  const uint32_t bits = ((code >> 4) & 0xFu) * 10 + (code & 0xFu);
  return bits / 8;
}

// Why the descriptor cannot be registered, or empty.
std::string refusal(const Ume_MemDescriptor_t& descriptor, std::string* detail) {
  const Ume_MemShape_t& shape = descriptor.memShape;
  if (descriptor.memType != UME_MEM_TYPE_CUSTOM) return "memory type " + std::to_string(descriptor.memType);
  if (shape.numDim > 0 && shape.dimSize == nullptr) return "no dimensions";
  const auto* info = static_cast<const SharedBufferInfo*>(descriptor.customInfo);
  if (info == nullptr) return "no shared buffer information";
  if (info->type != kSharedBufferType) return "custom memory type " + std::to_string(info->type);
  // This query runs outside g_mutex, since memRegister takes the lock only after every descriptor
  // passes.
  const uint32_t blockSize = DspSim_getSharedBufferSize(info->fd);
  if (blockSize == 0) return "fd " + std::to_string(info->fd) + " unknown to the RPC library";
  if (blockSize != info->size) {
    return "size " + std::to_string(info->size) + " differs from the block's " + std::to_string(blockSize);
  }
  // bytes starts at the element width and is multiplied by each dimension in turn.
  uint64_t bytes = elementBytes(descriptor.dataType);
  std::string dims;
  for (uint32_t i = 0; i < shape.numDim; ++i) {
    dims += (i == 0 ? "" : "x") + std::to_string(shape.dimSize[i]);
    bytes *= shape.dimSize[i];
    // Once bytes exceeds the whole block, multiplying stops; the slice check below then refuses
    // it.
    if (bytes > info->size) break;
  }
  // Comparing offset with size first keeps size - offset from wrapping. For example, size 4096,
  // offset 4000 and 200 bytes: 200 > 96, so the slice is refused.
  if (info->offset > info->size || bytes > info->size - info->offset) {
    return "slice at " + std::to_string(info->offset) + " of " + std::to_string(bytes) + " bytes outside the block";
  }
  char dataType[16];
  std::snprintf(dataType, sizeof dataType, "0x%x", static_cast<unsigned>(descriptor.dataType));
  *detail = "rank=" + std::to_string(shape.numDim) + " dims=" + dims + " dataType=" + dataType +
            " memType=" + std::to_string(descriptor.memType) + " bufferType=" + std::to_string(info->type) +
            " size=" + std::to_string(info->size) + " offset=" + std::to_string(info->offset) + " fd=known";
  return {};
}

}  // namespace

Ume_ErrorHandle_t memRegister(Ume_ContextHandle_t context, const Ume_MemDescriptor_t* descriptors, uint32_t count,
                              Ume_MemHandle_t* memHandles) {
  // A null context counts as a missing argument; these refusals do not consume a queued failure.
  if (context == 0 || descriptors == nullptr || count == 0 || memHandles == nullptr) {
    journal("memRegister refused: missing argument");
    return UME_MEM_ERROR_INVALID_ARGUMENT;
  }
  if (const std::optional<int32_t> forced = takeFailure("memRegister")) {
    journal("memRegister -> status=" + std::to_string(*forced) + " (asked for)");
    return static_cast<Ume_ErrorHandle_t>(*forced);
  }
  // All or nothing: every descriptor is checked before any is registered.
  std::vector<std::string> details(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string reason = refusal(descriptors[i], &details[i]);
    if (!reason.empty()) {
      journal("memRegister refused: " + reason);
      return UME_MEM_ERROR_INVALID_ARGUMENT;
    }
  }
  // Held from here to the end, so the handle numbers chosen, the stored entries and the counter
  // move together.
  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t first = g_nextHandle;
  // The journal lines are built before anything is stored, so an allocation failure here leaves
  // the table and counter untouched.
  for (uint32_t i = 0; i < count; ++i)
    details[i] = "memRegister " + details[i] + " -> handle=" + std::to_string(first + i);
  // All or nothing here too: a registration that cannot be stored takes
  // back those made before it.
  try {
    for (uint32_t i = 0; i < count; ++i) {
      g_registrations[first + i] = *static_cast<const SharedBufferInfo*>(descriptors[i].customInfo);
    }
  } catch (...) {
    // Erasing a key that was never inserted does nothing, and keys from first upward are unused
    // until g_nextHandle moves past them.
    for (uint32_t i = 0; i < count; ++i) g_registrations.erase(first + i);
    throw;
  }
  // Advanced only after every entry is stored, so a batch that throws consumes no numbers.
  g_nextHandle = first + count;
  for (uint32_t i = 0; i < count; ++i) {
    // Handles are the numbers themselves cast to pointers; handleNumber turns them back.
    memHandles[i] = reinterpret_cast<Ume_MemHandle_t>(first + i);
    journal(details[i]);
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t memDeregister(const Ume_MemHandle_t* memHandles, uint32_t count) {
  if (memHandles == nullptr || count == 0) {
    journal("memDeregister refused: missing argument");
    return UME_MEM_ERROR_INVALID_ARGUMENT;
  }
  if (const std::optional<int32_t> forced = takeFailure("memDeregister")) {
    journal("memDeregister -> status=" + std::to_string(*forced) + " (asked for)");
    return static_cast<Ume_ErrorHandle_t>(*forced);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  for (uint32_t i = 0; i < count; ++i) {
    // Every handle is checked before any is erased. A handle listed twice passes this check, is
    // journaled twice, and its second erase does nothing.
    if (g_registrations.count(handleNumber(memHandles[i])) == 0) {
      journal("memDeregister refused: unknown handle " + std::to_string(handleNumber(memHandles[i])));
      return UME_MEM_ERROR_INVALID_HANDLE;
    }
  }
  // The lines are built before erasing, so a throw while building them leaves every registration
  // in place.
  std::vector<std::string> lines(count);
  for (uint32_t i = 0; i < count; ++i) lines[i] = "memDeregister handle=" + std::to_string(handleNumber(memHandles[i]));
  for (uint32_t i = 0; i < count; ++i) {
    g_registrations.erase(handleNumber(memHandles[i]));
    journal(lines[i]);
  }
  return UME_SUCCESS;
}

bool findRegistration(Ume_MemHandle_t handle, int* fd, uint64_t* blockSize, uint64_t* offset) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_registrations.find(handleNumber(handle));
  if (it == g_registrations.end()) return false;
  *fd = it->second.fd;
  *blockSize = it->second.size;
  *offset = it->second.offset;
  return true;
}

uint32_t registeredMemory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<uint32_t>(g_registrations.size());
}

void forgetRegistrations() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_registrations.clear();
  // Numbering restarts, so the next registration gets handle 1 again.
  g_nextHandle = 1;
}

}  // namespace ume::moxsim
