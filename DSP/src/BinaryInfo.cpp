/*
 * Deep-copies and releases binary-info records and the tensors, graphs and platform info they
 * point to. Every block comes from malloc or calloc, so one set of free routines releases both
 * copies and unpacks. A copy keeps going after a failed entry, recording the failure, so that
 * every pointer and count in the destination stays consistent for freeBinaryInfo. A count is set
 * only when its array exists, so a release never walks a missing array.
 */
#include "DSP/src/BinaryInfo.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DSP/src/DspStrings.hpp"

namespace ume::dsp {

namespace {

char* duplicateString(const char* text) { return ume::dsp::duplicateString(text, SIZE_MAX); }

template <typename T>
T* allocateArray(uint64_t count) {
  // Returning null for 0 lets callers treat "no entries" and "no array" alike. calloc zeroes the
  // entries, so their unset pointers start null and stay safe to free.
  if (count == 0) return nullptr;
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

void* duplicateBytes(const void* bytes, uint64_t size) {
  // Null or empty input gives null without an allocation. Callers count that as success by
  // checking the source too.
  if (bytes == nullptr || size == 0) return nullptr;
  void* copy = std::malloc(size);
  if (copy != nullptr) std::memcpy(copy, bytes, size);
  return copy;
}

// Starting from emptyApiTensor defines every field not copied. A tensor of another version copies
// only its version and counts as success, and freeTensor skips it.
bool copyTensor(Ume_Tensor_t& to, const Ume_Tensor_t& from) {
  to = emptyApiTensor();
  to.version = from.version;
  if (from.version != UME_TENSOR_VERSION_1) return true;
  const Ume_TensorV1_t& src = from.v1;
  Ume_TensorV1_t& dst = to.v1;
  dst.id = src.id;
  dst.type = src.type;
  dst.dataFormat = src.dataFormat;
  dst.dataType = src.dataType;
  dst.rank = src.rank;
  dst.memType = src.memType;
  bool ok = true;
  // A null name becomes a copy of "", so a successful copy always owns a name.
  dst.name = duplicateString(src.name != nullptr ? src.name : "");
  ok = ok && dst.name != nullptr;
  // If either part is missing, dimensions stays null while rank is still copied. Rank 4 copies 16
  // bytes.
  if (src.dimensions != nullptr && src.rank != 0) {
    dst.dimensions = static_cast<uint32_t*>(duplicateBytes(src.dimensions, uint64_t{src.rank} * sizeof(uint32_t)));
    ok = ok && dst.dimensions != nullptr;
  }
  const Ume_QuantizeParams_t& q = src.quantizeParams;
  dst.quantizeParams.encodingDefinition = q.encodingDefinition;
  dst.quantizeParams.quantizationEncoding = q.quantizationEncoding;
  // Only the active encoding is copied. For the axis form the scale-offset array is deep-copied
  // and its count kept.
  if (q.quantizationEncoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET) {
    dst.quantizeParams.scaleOffsetEncoding = q.scaleOffsetEncoding;
  } else if (q.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    const Ume_AxisScaleOffset_t& axis = q.axisScaleOffsetEncoding;
    dst.quantizeParams.axisScaleOffsetEncoding.axis = axis.axis;
    dst.quantizeParams.axisScaleOffsetEncoding.numScaleOffsets = axis.numScaleOffsets;
    dst.quantizeParams.axisScaleOffsetEncoding.scaleOffset = static_cast<Ume_ScaleOffset_t*>(
        duplicateBytes(axis.scaleOffset, uint64_t{axis.numScaleOffsets} * sizeof(Ume_ScaleOffset_t)));
    ok = ok && (axis.scaleOffset == nullptr || axis.numScaleOffsets == 0 ||
                dst.quantizeParams.axisScaleOffsetEncoding.scaleOffset != nullptr);
  }
  // Raw data is duplicated and owned by the copy, while a memory handle is copied by value and
  // never freed here.
  if (src.memType == UME_TENSORMEMTYPE_RAW) {
    dst.clientBuf.dataSize = src.clientBuf.dataSize;
    dst.clientBuf.data = duplicateBytes(src.clientBuf.data, src.clientBuf.dataSize);
    ok = ok && (src.clientBuf.data == nullptr || src.clientBuf.dataSize == 0 || dst.clientBuf.data != nullptr);
  } else if (src.memType == UME_TENSORMEMTYPE_MEMHANDLE) {
    dst.memHandle = src.memHandle;
  }
  return ok;
}

// The copy goes on after a failed tensor so every entry is initialised for release. to can be
// non-null even when false comes back.
bool copyTensors(Ume_Tensor_t*& to, const Ume_Tensor_t* from, uint32_t count) {
  to = nullptr;
  if (from == nullptr || count == 0) return true;
  to = allocateArray<Ume_Tensor_t>(count);
  if (to == nullptr) return false;
  bool ok = true;
  // copyTensor is placed before && so it runs for every entry even after a failure.
  for (uint32_t i = 0; i < count; ++i) ok = copyTensor(to[i], from[i]) && ok;
  return ok;
}

// A non-1 version returns false with to still null. After allocation, to is set before filling, so
// a partial copy can still be released with freePlatformInfo.
bool copyPlatformInfo(const UmeDevice_PlatformInfo_t*& to, const UmeDevice_PlatformInfo_t* from) {
  to = nullptr;
  if (from == nullptr) return true;
  if (from->version != UME_DEVICE_PLATFORM_INFO_VERSION_1) return false;
  auto* platform = allocateArray<UmeDevice_PlatformInfo_t>(1);
  if (platform == nullptr) return false;
  to = platform;
  platform->version = UME_DEVICE_PLATFORM_INFO_VERSION_1;
  const uint32_t deviceCount = from->v1.hwDevices != nullptr ? from->v1.numHwDevices : 0;
  platform->v1.hwDevices = allocateArray<UmeDevice_HardwareDeviceInfo_t>(deviceCount);
  // numHwDevices is set only after the array exists, so a failure leaves 0 devices.
  if (deviceCount != 0 && platform->v1.hwDevices == nullptr) return false;
  platform->v1.numHwDevices = deviceCount;
  bool ok = true;
  for (uint32_t d = 0; d < deviceCount; ++d) {
    const UmeDevice_HardwareDeviceInfo_t& source = from->v1.hwDevices[d];
    UmeDevice_HardwareDeviceInfo_t& device = platform->v1.hwDevices[d];
    device.version = source.version;
    // A device of another version keeps its zeroed body, so its cores pointer stays null.
    if (source.version != UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1) {
      ok = false;
      continue;
    }
    device.v1.deviceId = source.v1.deviceId;
    device.v1.deviceType = source.v1.deviceType;
    const uint32_t coreCount = source.v1.cores != nullptr ? source.v1.numCores : 0;
    device.v1.cores = allocateArray<UmeDevice_CoreInfo_t>(coreCount);
    if (coreCount != 0 && device.v1.cores == nullptr) {
      ok = false;
      continue;
    }
    device.v1.numCores = coreCount;
    for (uint32_t c = 0; c < coreCount; ++c) {
      const UmeDevice_CoreInfo_t& sourceCore = source.v1.cores[c];
      UmeDevice_CoreInfo_t& core = device.v1.cores[c];
      core.version = sourceCore.version;
      if (sourceCore.version != UME_DEVICE_CORE_INFO_VERSION_1) {
        ok = false;
        continue;
      }
      core.v1.coreId = sourceCore.v1.coreId;
      core.v1.coreType = sourceCore.v1.coreType;
    }
  }
  return ok;
}

// Frees exactly what copyTensor allocates for each memory type. A memory handle is left alone.
void freeTensor(Ume_Tensor_t& tensor) {
  if (tensor.version != UME_TENSOR_VERSION_1) return;
  Ume_TensorV1_t& t = tensor.v1;
  std::free(const_cast<char*>(t.name));
  std::free(t.dimensions);
  if (t.quantizeParams.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET)
    std::free(t.quantizeParams.axisScaleOffsetEncoding.scaleOffset);
  if (t.memType == UME_TENSORMEMTYPE_RAW) std::free(t.clientBuf.data);
  t.name = nullptr;
  t.dimensions = nullptr;
}

}  // namespace

// memset first, so padding and every union member not set below are zero.
Ume_Tensor_t emptyApiTensor() {
  Ume_Tensor_t tensor;
  std::memset(&tensor, 0, sizeof tensor);
  tensor.version = UME_TENSOR_VERSION_1;
  tensor.v1.type = UME_TENSOR_TYPE_UNDEFINED;
  tensor.v1.dataType = static_cast<Ume_DataType_t>(0x7FFFFFFF);
  tensor.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  tensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  tensor.v1.memType = UME_TENSORMEMTYPE_UNDEFINED;
  return tensor;
}

// count must not exceed the number of entries tensors was allocated with.
void freeApiTensors(Ume_Tensor_t* tensors, uint32_t count) {
  if (tensors == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) freeTensor(tensors[i]);
  std::free(tensors);
}

void freeGraphInfos(UmeSystemContext_GraphInfo_t* graphs, uint32_t count) {
  if (graphs == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Entries of another version were never filled and own nothing.
    if (graphs[i].version != UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1) continue;
    UmeSystemContext_GraphInfoV1_t& graph = graphs[i].graphInfoV1;
    freeApiTensors(graph.graphInputs, graph.numGraphInputs);
    freeApiTensors(graph.graphOutputs, graph.numGraphOutputs);
    std::free(const_cast<char*>(graph.graphName));
  }
  std::free(graphs);
}

void freePlatformInfo(const UmeDevice_PlatformInfo_t* platform) {
  if (platform == nullptr) return;
  if (platform->v1.hwDevices != nullptr) {
    // Cores of devices copied as another version are null from calloc, and freeing null does
    // nothing.
    for (uint32_t d = 0; d < platform->v1.numHwDevices; ++d) std::free(platform->v1.hwDevices[d].v1.cores);
    std::free(platform->v1.hwDevices);
  }
  std::free(const_cast<UmeDevice_PlatformInfo_t*>(platform));
}

bool copyBinaryInfo(UmeSystemContext_BinaryInfo_t& destination, const UmeSystemContext_BinaryInfo_t& source) {
  // Clearing first means an early failure leaves nothing to release. An unsupported version keeps
  // only its version, and freeBinaryInfo then also returns false.
  std::memset(&destination, 0, sizeof destination);
  destination.version = source.version;
  if (source.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1 &&
      source.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2)
    return false;
  // A version-2 record begins with the version-1 body, so one path copies both.
  const UmeSystemContext_BinaryInfoV1_t& from = infoV1(source);
  UmeSystemContext_BinaryInfoV1_t& to = infoV1(destination);
  bool ok = true;
  to.backendId = from.backendId;
  to.buildId = duplicateString(from.buildId);
  to.reservedString = duplicateString(from.reservedString);
  ok = ok && (from.buildId == nullptr || to.buildId != nullptr);
  ok = ok && (from.reservedString == nullptr || to.reservedString != nullptr);
  to.coreApiVersion = from.coreApiVersion;
  to.backendApiVersion = from.backendApiVersion;
  to.extraBlobVersion = from.extraBlobVersion;
  to.contextBlobVersion = from.contextBlobVersion;
  to.extraBlobSize = from.extraBlobSize;
  to.extraBlob = duplicateBytes(from.extraBlob, from.extraBlobSize);
  ok = ok && (from.extraBlob == nullptr || from.extraBlobSize == 0 || to.extraBlob != nullptr);
  // Only the size is copied here. No context-blob data is duplicated.
  to.contextBlobSize = from.contextBlobSize;
  // A count without its array copies as no entries, so that the release
  // never walks an array that is not there.
  if (copyTensors(to.contextTensors, from.contextTensors, from.numContextTensors)) {
    to.numContextTensors = to.contextTensors != nullptr ? from.numContextTensors : 0;
  } else {
    ok = false;
    to.numContextTensors = to.contextTensors != nullptr ? from.numContextTensors : 0;
  }
  if (from.graphs != nullptr && from.numGraphs != 0) {
    to.graphs = allocateArray<UmeSystemContext_GraphInfo_t>(from.numGraphs);
    // numGraphs stays 0, so the release walks no graphs.
    if (to.graphs == nullptr) {
      ok = false;
    } else {
      to.numGraphs = from.numGraphs;
      for (uint32_t i = 0; i < from.numGraphs; ++i) {
        const UmeSystemContext_GraphInfo_t& sourceGraph = from.graphs[i];
        UmeSystemContext_GraphInfo_t& graph = to.graphs[i];
        graph.version = sourceGraph.version;
        // The entry keeps its zeroed body, which freeGraphInfos skips.
        if (sourceGraph.version != UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1) {
          ok = false;
          continue;
        }
        const UmeSystemContext_GraphInfoV1_t& g = sourceGraph.graphInfoV1;
        graph.graphInfoV1.graphName = duplicateString(g.graphName);
        ok = ok && (g.graphName == nullptr || graph.graphInfoV1.graphName != nullptr);
        ok = copyTensors(graph.graphInfoV1.graphInputs, g.graphInputs, g.numGraphInputs) && ok;
        graph.graphInfoV1.numGraphInputs = graph.graphInfoV1.graphInputs != nullptr ? g.numGraphInputs : 0;
        ok = copyTensors(graph.graphInfoV1.graphOutputs, g.graphOutputs, g.numGraphOutputs) && ok;
        graph.graphInfoV1.numGraphOutputs = graph.graphInfoV1.graphOutputs != nullptr ? g.numGraphOutputs : 0;
      }
    }
  }
  if (source.version == UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2) {
    // copyPlatformInfo is placed before &&, so the platform info is copied even after an earlier
    // failure.
    ok = copyPlatformInfo(destination.contextBinaryInfoV2.platformInfo, source.contextBinaryInfoV2.platformInfo) && ok;
  }
  return ok;
}

// Only the pointers are cleared and the counts stay as they were. A second call therefore frees
// only null pointers, which does nothing.
bool freeBinaryInfo(UmeSystemContext_BinaryInfo_t& info) {
  if (info.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1 &&
      info.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2)
    return false;
  UmeSystemContext_BinaryInfoV1_t& v1 = infoV1(info);
  std::free(const_cast<char*>(v1.buildId));
  std::free(const_cast<char*>(v1.reservedString));
  std::free(v1.extraBlob);
  freeApiTensors(v1.contextTensors, v1.numContextTensors);
  freeGraphInfos(v1.graphs, v1.numGraphs);
  v1.buildId = nullptr;
  v1.reservedString = nullptr;
  v1.extraBlob = nullptr;
  v1.contextTensors = nullptr;
  v1.graphs = nullptr;
  if (info.version == UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2) {
    freePlatformInfo(info.contextBinaryInfoV2.platformInfo);
    info.contextBinaryInfoV2.platformInfo = nullptr;
  }
  return true;
}

}  // namespace ume::dsp
