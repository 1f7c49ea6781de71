/*
 * Validates tensor-creation requests for contexts and graphs, assigns tensor ids and hands each
 * converted tensor to its owner. Each entry checks the record's version and name and writes a
 * counter id. It then resolves the handle and applies the type, client-buffer and rank checks
 * before converting the record. Context tensors of the null type instead get an id checked against
 * a per-context name registry kept here, and graph tensors get theirs from the graph. Every result
 * of the two entries goes through recordApiError.
 */
#include "DSP/src/TensorEntries.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "api/UmeError.h"
#include "common/HandleRegistry.hpp"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {

constexpr uint32_t kMaxTensorRank = 5;

struct ContextTensorNames {
  // Held while a taken name is logged.
  CountedMutex mutex;
  // Keyed by context handle. The operator[] in assignContextTensorId creates an empty registry the
  // first time a handle is seen.
  std::unordered_map<uint64_t, TensorNameRegistry> byContext;
};

// Entries stay for the life of the library; nothing reads a freed
// context's entry.
ContextTensorNames& contextTensorNames() {
  static ContextTensorNames names;
  return names;
}

// The pointer-sized word of the buffer union: client data or memory handle.
bool hasBufferWord(const Ume_Tensor_t& tensor) {
  const auto& v1 = tensor.v1;
  // Reads the union's pointer-sized word as raw bytes, so the answer does not depend on which
  // member is active. Zero means no client data pointer and no memory handle is set.
  uintptr_t word = 0;
  static_assert(sizeof(v1.clientBuf.data) == sizeof(word), "buffer word");
  std::memcpy(&word, &v1.clientBuf.data, sizeof word);
  return word != 0;
}

bool isStaticV1(const Ume_Tensor_t& tensor) {
  return isTensorV1(tensor) && fieldWord(tensor.v1.type) == UME_TENSOR_TYPE_STATIC;
}

}  // namespace

uint32_t assignTensorId(Ume_Tensor_t& tensor, TensorNameRegistry& registry) {
  const char* name = tensor.v1.name;
  const uint32_t id = nextCounterValue(name, std::strlen(name));
  const auto taken = registry.idToName.find(id);
  if (taken == registry.idToName.end()) {
    registry.idToName.emplace(id, name);
    tensor.v1.id = id;
    UME_DSP_LOGI("create Tensor Id %d for Tensor name %s\n", static_cast<int>(id), name);
    return 0;
  }
  // A taken id is the empty name's 0, or one the counter gave out again after
  // wrapping around: only then is another id's name looked for.
  const auto sameName = [name](const auto& entry) { return entry.second == name; };
  // The entry on the id is checked first, then every entry is scanned for the same name. A name
  // registered under a different id therefore still counts as a duplicate, and only when neither
  // matches is it a collision. In both cases the registry and the record's id are left unchanged.
  if (taken->second == name || std::any_of(registry.idToName.begin(), registry.idToName.end(), sameName)) {
    UME_DSP_LOGE("Tensor name %s already exists in the graph.\n", name);
    return UME_TENSOR_ERROR_ALREADY_EXISTS;
  }
  UME_DSP_LOGE("Tensor name hash collision occurred, tensor %s must be renamed\n", name);
  return UME_TENSOR_ERROR_NAME_HASH_COLLISION;
}

uint32_t assignContextTensorId(uint64_t context, Ume_Tensor_t& tensor) {
  ContextTensorNames& names = contextTensorNames();
  const CountedLock lock(names.mutex);
  // When CountedLock refuses the mutex, no registry is created or read, and the caller gets
  // OPERATION_NOT_PERMITTED.
  if (lock.refused()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  return assignTensorId(tensor, names.byContext[context]);
}

uint32_t checkTensorClientBuffer(const Ume_Tensor_t& tensor) {
  const bool isStatic = isStaticV1(tensor);
  // For example, a non-static tensor with a non-null client data pointer is refused here, and a
  // static tensor with a zero word is refused below. Only static tensors may arrive with a buffer.
  if (hasBufferWord(tensor) && !isStatic) {
    UME_DSP_LOGE("tensor type %u client buffer should be nullptr at tensor creation\n", getTensorType(tensor));
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  if (!hasBufferWord(tensor) && isStatic) {
    UME_DSP_LOGE("STATIC tensor client buffer should be not nullptr at tensor creation\n");
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  return 0;
}

uint32_t checkTensorRank(const Ume_Tensor_t& tensor) {
  // Rank 5 passes; rank 6 is refused.
  if (tensor.v1.rank > kMaxTensorRank) {
    UME_DSP_LOGE("exits with %u, invalid tensor rank %u\n",
                 static_cast<unsigned>(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM), tensor.v1.rank);
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  return 0;
}

uint32_t getTensorType(const Ume_Tensor_t& tensor) {
  return isTensorV1(tensor) ? fieldWord(tensor.v1.type) : static_cast<uint32_t>(UME_TENSOR_TYPE_UNDEFINED);
}

namespace api {

Ume_ErrorHandle_t tensorCreateContextTensor(Ume_ContextHandle_t handle, Ume_Tensor_t* tensor) {
  if (tensor == nullptr || !isTensorV1(*tensor) || tensor->v1.name == nullptr)
    return recordApiError(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  // The counter id is written before the handle is checked, so a call refused later still leaves a
  // fresh id in the caller's record.
  tensor->v1.id = nextCounterValue();
  if (handle == 0) {
    UME_DSP_LOGE("Context is nullptr\n");
    return recordApiError(UME_TENSOR_ERROR_INVALID_HANDLE);
  }
  const std::shared_ptr<DspContext> context = lookupDspContext(handle);
  if (!context) {
    UME_DSP_LOGE("Context must exist prior to calling UmeContext_createFromBinary\n");
    return recordApiError(UME_TENSOR_ERROR_INVALID_HANDLE);
  }
  const uint32_t type = getTensorType(*tensor);
  // Context tensors refuse the native and undefined types; graph tensors refuse app-readwrite and
  // undefined instead.
  if (type == UME_TENSOR_TYPE_NATIVE || type == UME_TENSOR_TYPE_UNDEFINED) {
    UME_DSP_LOGE("exits with %u, tensor type %u not supported\n",
                 static_cast<unsigned>(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM), type);
    return recordApiError(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  }
  if (const uint32_t refused = checkTensorClientBuffer(*tensor)) {
    UME_DSP_LOGE("exits with %u, tensor buffer parameters not supported\n", refused);
    return recordApiError(refused);
  }
  if (const uint32_t refused = checkTensorRank(*tensor)) {
    UME_DSP_LOGE("exits with %u, tensor rank check failed\n", refused);
    return recordApiError(refused);
  }
  // Only null-type tensors replace the counter id with one checked against the context's name
  // registry. Every other type keeps the counter id.
  if (type == UME_TENSOR_TYPE_NULL) {
    if (const uint32_t refused = assignContextTensorId(handle, *tensor)) return recordApiError(refused);
  }
  IDspTensor* converted = nullptr;
  uint32_t code = convertApiTensorToDspTensor(*tensor, &converted);
  // Owned here until the context takes it; a throw on the way frees it.
  std::unique_ptr<IDspTensor> made(converted);
  // The context is asked only after a successful conversion. If conversion fails, added stays 0
  // and the conversion's own code is returned.
  const uint32_t added = code == 0 ? context->addContextTensor(made.get()) : 0;
  // OPERATION_NOT_PERMITTED from the context passes through unchanged, and any other non-zero add
  // result becomes DOES_NOT_EXIST. In both cases made frees the tensor.
  if (added == UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) {
    code = added;
  } else if (code == 0 && added == 0) {
    made.release();  // the context owns it now
  } else if (code == 0) {
    UME_DSP_LOGE("fail to add tensor with id %u into context %u\n", tensor->v1.id, static_cast<uint32_t>(handle));
    code = UME_TENSOR_ERROR_DOES_NOT_EXIST;
  }
  UME_DSP_LOGI("%s exits with %u\n", "UmeTensor_createContextTensor", code);
  return recordApiError(code);
}

Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t handle, Ume_Tensor_t* tensor) {
  if (tensor == nullptr || !isTensorV1(*tensor) || tensor->v1.name == nullptr)
    return recordApiError(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  tensor->v1.id = nextCounterValue();
  const GraphRef graph = lookupGraphHandle(handle);
  if (!graph) {
    UME_DSP_LOGE("exits with %u, graph is nullptr\n", static_cast<unsigned>(UME_TENSOR_ERROR_INVALID_HANDLE));
    return recordApiError(UME_TENSOR_ERROR_INVALID_HANDLE);
  }
  // A non-zero result from refuseFromCallback ends the call with that value as the error.
  if (const uint64_t refused = refuseFromCallback(graph)) return recordApiError(refused);
  const uint32_t type = getTensorType(*tensor);
  if (type == UME_TENSOR_TYPE_APP_READWRITE || type == UME_TENSOR_TYPE_UNDEFINED) {
    UME_DSP_LOGE("exits with %u, tensor type %u not supported\n",
                 static_cast<unsigned>(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM), type);
    return recordApiError(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  }
  if (const uint32_t refused = checkTensorClientBuffer(*tensor)) {
    UME_DSP_LOGE("exits with %u, tensor buffer parameters not supported\n", refused);
    return recordApiError(refused);
  }
  if (const uint32_t refused = checkTensorRank(*tensor)) {
    UME_DSP_LOGE("exits with %u, tensor rank check failed\n", refused);
    return recordApiError(refused);
  }
  // The graph assigns the final id, overwriting the counter id written above. Conversion and the
  // description check run only while code is still 0.
  uint32_t code = graph->assignGraphTensorId(*tensor);
  IDspTensor* converted = nullptr;
  if (code == 0) code = convertApiTensorToDspTensor(*tensor, &converted);
  // Owned here until the graph takes it; a throw on the way frees it.
  std::unique_ptr<IDspTensor> made(converted);
  Ume_Tensor_t description{};
  // When refusals.any() holds, addTensor is skipped and the call ends with
  // OPERATION_NOT_PERMITTED, and made still frees the tensor.
  const RefusedLocks refusals;
  if (code == 0 && (code = checkApiTensor(*tensor, &description)) == 0) {
    // The description is stored under the tensor's id before the add is tried, so it is kept
    // whatever addTensor returns.
    graph->keepTensorDescription(tensor->v1.id, description);
    const uint32_t added = refusals.any() ? kGraphRefused : graph->addTensor(made.get());
    if (added == kGraphRefused) {
      code = UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    } else if (added != 0) {
      UME_DSP_LOGE("fail to add tensor with id %u into graph %s\n", tensor->v1.id, graph->getName().c_str());
      code = UME_TENSOR_ERROR_DOES_NOT_EXIST;
    } else {
      made.release();  // the graph owns it now
    }
  }
  UME_DSP_LOGI("%s exits with %u\n", "UmeTensor_createGraphTensor", code);
  return recordApiError(code);
}

}  // namespace api

}  // namespace ume::dsp
