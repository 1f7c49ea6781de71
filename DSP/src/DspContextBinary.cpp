// The context's side of context binaries: building and keeping its own
// binary, handing it out, and sending a blob to the skeleton.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "DSP/src/ContextBlobWriter.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/Serializer.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

constexpr uint32_t kContextRecordFixedBytes = 16;
// The load-binary request: a 640-byte head, then the blob.
constexpr uint32_t kLoadBinaryHeadBytes = 640;
constexpr uint32_t kLoadBinaryProfileBytes = 32;
// Room for a graph's name in a line logged after the context mutex is let
// go; a longer name is cut there.
constexpr size_t kLoggedNameBytes = 128;

}  // namespace

uint32_t DspContext::initSerializer(uint64_t* size) {
  if (m_fromBinary) {
    UME_DSP_LOGE("This context is constructed by serialize bin\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  if (size == nullptr) {
    UME_DSP_LOGE("BinaryBufferSize is null.\n");
    return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  }
  // Read before building: a change while the binary is built leaves it stale.
  const uint64_t generation = m_generation.load();
  // A read refused from the log callback leaves the binary incomplete: it
  // is neither kept nor measured.
  const RefusedLocks refusals;
  uint64_t cached = 0;
  {
    const std::lock_guard<std::mutex> lock(m_binaryMutex);
    if (m_cachedGeneration == generation) cached = m_cachedBinarySize;
  }
  if (cached != 0) {
    *size = cached;
    UME_DSP_LOGI("This dsp context is already init serailizer.\n");
    return 0;
  }
  // Built without the binary's mutex, which is never held while the graphs'
  // locks are taken. The info and the blob are built from one walk, which
  // keeps its graphs until the binary is packed: two threads asking at once
  // build it one after the other, and a graph or context tensor added
  // meanwhile is in the next binary.
  BinaryWalk walk;
  switch (holdForBinary(walk)) {
    case HoldResult::Held: break;
    case HoldResult::Refused:
      UME_DSP_LOGE("Context %u binary cannot be built from a log callback while the context is busy\n", m_contextId);
      return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    case HoldResult::NoMemory:
      UME_DSP_LOGE("Malloc context graph list error.\n");
      return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
  }

  UmeSystemContext_BinaryInfo_t info;
  BinaryInfoHolder holder;
  uint32_t status = getBinaryInfo(walk, info, holder);
  if (status != 0) {
    UME_DSP_LOGE("exits with %u, DspContext getBinaryInfo error.\n", status);
    return status;
  }
  if (info.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2) {
    UME_DSP_LOGE("The version of UmeSystemContext_BinaryInfo_t is not support.\n");
    return UME_CONTEXT_ERROR_BINARY_VERSION;
  }
  std::unique_ptr<Serializer> serializer(new (std::nothrow) Serializer());
  if (!serializer) {
    UME_DSP_LOGE("Malloc context blob error.\n");
    return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
  }
  status = serializer->setContextBinaryInfo(info);
  if (status != 0) {
    UME_DSP_LOGE("exits with %u, serializer setContextBinaryInfo error.\n", status);
    return status;
  }
  const uint64_t blobSize = info.contextBinaryInfoV1.contextBlobSize;
  std::vector<uint8_t> blob;
  try {
    blob.resize(blobSize);
  } catch (const std::exception&) {
    UME_DSP_LOGE("Malloc context blob error.\n");
    return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
  }
  status = getBinary(walk, blob.data(), blob.size());
  if (status != 0) {
    UME_DSP_LOGE("Context getBinary error.\n");
    return status;
  }
  status = serializer->setContextBlob(blob.data(), blob.size(), true);
  if (status != 0) {
    UME_DSP_LOGE("exits with %u, serializer setContextBlob error.\n", status);
    return status;
  }
  uint64_t packed = 0;
  status = serializer->getContextBinarySize(&packed);
  if (status != 0) {
    UME_DSP_LOGE("exits with %u, serializer getContextBinarySize error.\n", status);
    return status;
  }
  if (refusals.any()) {
    UME_DSP_LOGE("Context %u binary cannot be built from a log callback while one of its graphs is busy\n",
                 m_contextId);
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  {
    const std::lock_guard<std::mutex> lock(m_binaryMutex);
    // One built meanwhile for a later state stays.
    if (m_cachedBinarySize == 0 || m_cachedGeneration <= generation) {
      m_serializer = std::move(serializer);
      m_cachedBinarySize = packed;
      m_cachedGeneration = generation;
    }
  }
  *size = packed;
  return 0;
}

uint32_t DspContext::serializeContextBinary(void* buffer, uint64_t size, uint64_t* written) {
  if (buffer == nullptr || size == 0 || written == nullptr) return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  if (m_fromBinary) {
    UME_DSP_LOGE("This context is constructed by serialized bin.\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // Looked at under the context mutex, which a graph's removal takes; the
  // name is logged once it is released.
  char unfinalized[kLoggedNameBytes] = {};
  {
    const CountedLock lock(m_mutex);
    if (lock.refused()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    for (const auto& [name, graph] : m_graphs) {
      if (!graph->isFinalized()) {
        std::snprintf(unfinalized, sizeof unfinalized, "%s", name.c_str());
        break;
      }
    }
  }
  if (unfinalized[0] != '\0') {
    UME_DSP_LOGE("Graph %s is not finalized.\n", unfinalized);
    return UME_CONTEXT_ERROR_NOT_FINALIZED;
  }
  std::lock_guard<std::mutex> lock(m_binaryMutex);
  // Only this context's binary, and only while it describes the context.
  if (!m_serializer || m_cachedBinarySize == 0 || m_cachedGeneration != m_generation.load())
    return kSerializerNothingToGive;
  return m_serializer->getContextBinary(static_cast<uint8_t*>(buffer), size, written);
}

uint32_t DspContext::loadBinary(const uint8_t* blob, uint64_t size, uint64_t profileHandle) {
  // The request's size words are 32 bits wide: a blob they cannot describe
  // is refused before anything is allocated for it.
  if (size > std::numeric_limits<uint32_t>::max() - kLoadBinaryHeadBytes) {
    UME_DSP_LOGE("Context blob of %llu bytes is too large to load\n", static_cast<unsigned long long>(size));
    return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
  }
  const auto requestSize = static_cast<uint32_t>(size + kLoadBinaryHeadBytes);
  RpcBuffer request(requestSize);
  if (!request) {
    UME_DSP_LOGE("Fail to allocate memory for context %d\n", static_cast<int>(m_contextId));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  uint32_t result = 0;
  std::memset(request.data(), 0, kLoadBinaryHeadBytes);
  FlatWriter writer(request.data(), requestSize);
  writer.header(FlatDataTag::LoadBinary);
  writer.u32(160, m_contextId);
  writer.u32(164, 1);
  writer.u32(320, m_loadConfigValue);
  writer.u32(324, 16);
  writer.u32(480, static_cast<uint32_t>(size));
  writer.u32(484, 15);
  if (boundedCopy(request.data() + kLoadBinaryHeadBytes, static_cast<uint32_t>(size), blob,
                  static_cast<uint32_t>(size)) != size) {
    UME_DSP_LOGE("Fail to copy binary buffer\n");
    result = UME_COMMON_ERROR_MEM_ALLOC;
  }
  RpcBuffer profileRecord(kLoadBinaryProfileBytes);
  if (!profileRecord) {
    UME_DSP_LOGE("fail to allocate profile flat data buffer\n");
    result = UME_COMMON_ERROR_MEM_ALLOC;
  }
  ProfileEventSink sink;
  ProfileEventSink* bound = nullptr;
  if (result == 0) {
    if (profileHandle != 0) {
      if (getDspProfile(sink, profileHandle) == 0) {
        bound = &sink;
      } else {
        UME_DSP_LOGE("Fail to set profile pointer\n");
        result = UME_CONTEXT_ERROR_INVALID_ARGUMENT;
      }
    }
    if (result == 0 && writeProfileLevelRecord(profileRecord.data(), bound ? getProfileLevel(*bound) : 0) != 0) {
      UME_DSP_LOGE("Fail to set create from binary profile flat data\n");
      result = UME_CONTEXT_ERROR_SET_PROFILE;
    }
  }
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance\n");
    if (result == 0) result = 0x7FFFFFFF;
  }
  if (result == 0) {
    // The load-binary request is the one whose status word starts at 0.
    uint32_t skelStatus = 0;
    uint64_t micros = 0;
    const uint32_t sent = transport->run(request.data(), requestSize, profileRecord.data(), kLoadBinaryProfileBytes,
                                         nullptr, 0, &skelStatus, &micros);
    if (crashedOrReset(sent)) {
      UME_DSP_LOGE("ZDSP crashed\n");
      result = kGraphConnectionLost;
    } else if (sent != kTransportOk || skelStatus != 0) {
      UME_DSP_LOGE("Error from rpc for loadBinary in context %d\n", static_cast<int>(m_contextId));
      result = kGraphRemoteFailed;
    } else {
      UME_DSP_LOGI("Skel loaded context binary with result %u\n", 0u);
      if (bound != nullptr) {
        if (setProfileEventValue(bound, RECORD_PLAIN, kEventRpcLoadBinaryTime, micros, kUnitMicroseconds, nullptr) !=
                0 ||
            parseLoadBinaryProfileData(profileRecord.data(), bound) != 0)
          result = UME_CONTEXT_ERROR_SET_PROFILE;
      }
    }
  }
  if (result != 0) UME_DSP_LOGE("Skel side failed when loading context binary.\n");
  return result;
}

uint64_t DspContext::flatDataSize(const BinaryWalk& walk) const {
  uint64_t size = kContextRecordFixedBytes;
  for (const auto& [id, tensor] : walk.contextTensors()) size += tensor->getFlatDataSize();
  for (const auto& [name, graph] : walk.graphs()) size += graph->getBinarySize();
  if (size > std::numeric_limits<uint32_t>::max()) {
    UME_DSP_LOGE("data size exceeds UINT32_MAX\n");
    return 0;
  }
  return size;
}

// Sized and written from one walk, the context mutex not held across a
// graph's request to the skeleton.
uint32_t DspContext::getFlatDataSize() const {
  BinaryWalk walk;
  if (holdForBinary(walk) != HoldResult::Held) return 0;
  return static_cast<uint32_t>(flatDataSize(walk));
}

uint32_t DspContext::writeFlatData(void* buffer, uint32_t size) {
  if (buffer == nullptr) return 0xFFFFFFFF;
  if (reinterpret_cast<uintptr_t>(buffer) % 8 != 0) {
    UME_DSP_LOGE("buffer is not 8 byte aligned\n");
    return 0xFFFFFFFF;
  }
  BinaryWalk walk;
  if (holdForBinary(walk) != HoldResult::Held) return 0xFFFFFFFF;
  if (size == 0 || size != flatDataSize(walk)) {
    UME_DSP_LOGE("incorrect buffer size\n");
    return 0xFFFFFFFF;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  FlatWriter writer(bytes, size);
  writer.header(size, FlatDataTag::Context);
  writer.u32(8, static_cast<uint32_t>(walk.contextTensors().size()));
  writer.u32(12, static_cast<uint32_t>(walk.graphs().size()));
  uint64_t offset = kContextRecordFixedBytes;
  for (const auto& [id, tensor] : walk.contextTensors()) {
    const uint32_t bytesOfTensor = tensor->getFlatDataSize();
    if (bytesOfTensor > size - offset || tensor->writeFlatData(bytes + offset, bytesOfTensor) != 0) {
      UME_DSP_LOGE("fail to write flat data for tensor id %llu\n", static_cast<unsigned long long>(id));
      return 0xFFFFFFFF;
    }
    offset += bytesOfTensor;
  }
  for (const auto& [name, graph] : walk.graphs()) {
    // A graph whose size changed since the record was sized would not fit.
    const uint32_t bytesOfGraph = graph->getBinarySize();
    if (bytesOfGraph > size - offset || graph->getBinary(bytes + offset, bytesOfGraph) != 0) {
      UME_DSP_LOGE("fail to write binary for graph %s\n", name.c_str());
      return 0xFFFFFFFF;
    }
    offset += bytesOfGraph;
  }
  UME_DSP_LOGI("exits with 0\n");
  return 0;
}

}  // namespace ume::dsp
