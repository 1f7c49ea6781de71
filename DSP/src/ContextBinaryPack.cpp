// Builds the container's FlatBuffers buffer from a binary info and a blob.
#include <cstring>
#include <string>
#include <vector>

#include "ContextBinary_generated.h"
#include "DSP/src/BinaryInfo.hpp"
#include "DSP/src/ContextBinaryValues.hpp"
#include "DSP/src/Serializer.hpp"

namespace ume::dsp {

namespace fb = ::flatbuffers;
namespace cb = ctxbin;

namespace {

using TensorVector = fb::Offset<fb::Vector<fb::Offset<cb::TensorTable>>>;

// Upper bounds of what each object can take in the buffer, vtable, padding
// and the offset that refers to it included.
constexpr uint64_t kTensorBoundBytes = 192;
constexpr uint64_t kGraphBoundBytes = 160;
constexpr uint64_t kDeviceBoundBytes = 128;
constexpr uint64_t kCoreBoundBytes = 96;
constexpr uint64_t kInfoBoundBytes = 1024;

// The text's bytes plus a fixed 16. A null text is packed as an empty string, so it also counts
// 16; for example, "conv" counts 20.
uint64_t stringBound(const char* text) { return text != nullptr ? std::strlen(text) + 16 : 16; }

// 16 for the vector, plus kTensorBoundBytes for each tensor, plus 4 bytes per dimension and the
// name for version-1 tensors. For example, two version-1 tensors of rank 3 named "in" and "out"
// give 16 + 384 + 12 + 18 + 12 + 19 = 461.
uint64_t tensorsBound(const Ume_Tensor_t* tensors, uint32_t count) {
  uint64_t bound = 16;
  if (tensors == nullptr) return bound;
  for (uint32_t i = 0; i < count; ++i) {
    bound += kTensorBoundBytes;
    if (tensors[i].version == UME_TENSOR_VERSION_1)
      bound += 4 * uint64_t{tensors[i].v1.rank} + stringBound(tensors[i].v1.name);
  }
  return bound;
}

// A missing map entry means no extension vector is written, so it adds nothing.
uint64_t extensionBound(const std::vector<uint8_t>* bytes) { return bytes != nullptr ? bytes->size() + 16 : 0; }

// A buffer that would reach the largest size the FlatBuffers library can
// build must be refused before the builder grows to it: the library asserts
// instead of failing.
bool fitsFlatBuffer(const UmeSystemContext_BinaryInfo_t& info, const DeviceExtensionMap& deviceExtensions,
                    const CoreExtensionMap& coreExtensions) {
  // Sums a bound for every part packContextBinary writes: the info's strings and extra blob, the
  // context tensors, each graph with its tensors, and for version 2 each device and core with its
  // extension.
  const UmeSystemContext_BinaryInfoV1_t& v1 = infoV1(info);
  uint64_t bound = kInfoBoundBytes + stringBound(v1.buildId) + stringBound(v1.reservedString) + v1.extraBlobSize;
  bound += tensorsBound(v1.contextTensors, v1.numContextTensors);
  if (v1.graphs != nullptr) {
    for (uint32_t g = 0; g < v1.numGraphs; ++g) {
      const UmeSystemContext_GraphInfoV1_t& graph = v1.graphs[g].graphInfoV1;
      bound += kGraphBoundBytes + stringBound(graph.graphName);
      bound += tensorsBound(graph.graphInputs, graph.numGraphInputs);
      bound += tensorsBound(graph.graphOutputs, graph.numGraphOutputs);
    }
  }
  if (info.version == UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2 && info.contextBinaryInfoV2.platformInfo != nullptr) {
    const UmeDevice_PlatformInfo_t& platform = *info.contextBinaryInfoV2.platformInfo;
    for (uint32_t d = 0; platform.v1.hwDevices != nullptr && d < platform.v1.numHwDevices; ++d) {
      const UmeDevice_HardwareDeviceInfoV1_t& device = platform.v1.hwDevices[d].v1;
      auto found = deviceExtensions.find(device.deviceId);
      bound += kDeviceBoundBytes + extensionBound(found != deviceExtensions.end() ? &found->second : nullptr);
      for (uint32_t c = 0; device.cores != nullptr && c < device.numCores; ++c) {
        auto core = coreExtensions.find(coreExtensionKey(device.deviceId, device.cores[c].v1.coreId));
        bound += kCoreBoundBytes + extensionBound(core != coreExtensions.end() ? &core->second : nullptr);
      }
    }
  }
  // The blob vector: its length word and the alignment before it.
  const uint64_t limit = FLATBUFFERS_MAX_BUFFER_SIZE;
  // The blob size is tested on its own first, so the subtraction that follows cannot wrap. The
  // rest must then fit in what remains after the blob and 16 bytes; for example, a blob of limit
  // minus 100 bytes leaves room for a bound below 84.
  return v1.contextBlobSize < limit && bound < limit - v1.contextBlobSize - 16;
}

cb::VersionStruct versionStruct(const Ume_Version_t& version) {
  return cb::VersionStruct(version.major, version.minor, version.patch);
}

// A tensor of another version is written as an empty table with undefined type, data type and
// encoding, so each vector still has one entry per tensor and its length matches the count.
fb::Offset<cb::TensorTable> packTensor(fb::FlatBufferBuilder& builder, const Ume_Tensor_t& tensor) {
  if (tensor.version != UME_TENSOR_VERSION_1) {
    const auto dims = builder.CreateVector(static_cast<const uint32_t*>(nullptr), 0);
    const auto reserved = builder.CreateVector(static_cast<const uint32_t*>(nullptr), 0);
    const auto name = builder.CreateString("");
    const auto quantization = cb::CreateScaleOffsetTable(builder, 0.0f, 0);
    return cb::CreateTensorTable(builder, 0, kContainerUndefined, 0, kContainerUndefined, kContainerUndefined,
                                 quantization, 0, dims, reserved, name);
  }
  const Ume_TensorV1_t& t = tensor.v1;
  // With no dimensions array the rank is written as 0 along with an empty vector, so the reader's
  // check that rank equals the vector length holds.
  const uint32_t rank = t.dimensions != nullptr ? t.rank : 0;
  const auto dims = builder.CreateVector(static_cast<const uint32_t*>(t.dimensions), rank);
  const auto reserved = builder.CreateVector(static_cast<const uint32_t*>(nullptr), 0);
  const auto name = builder.CreateString(t.name != nullptr ? t.name : "");
  // The first eight bytes of the quantization union as scale and offset,
  // whatever encoding filled them.
  const auto quantization = cb::CreateScaleOffsetTable(builder, t.quantizeParams.scaleOffsetEncoding.scale,
                                                       t.quantizeParams.scaleOffsetEncoding.offset);
  return cb::CreateTensorTable(
      builder, t.id, containerTensorType(t.type), t.dataFormat, containerDataType(static_cast<uint32_t>(t.dataType)),
      containerEncodingDefinition(t.quantizeParams.encodingDefinition), quantization, rank, dims, reserved, name);
}

// A null array gives an empty vector whatever the count.
TensorVector packTensors(fb::FlatBufferBuilder& builder, const Ume_Tensor_t* tensors, uint32_t count) {
  std::vector<fb::Offset<cb::TensorTable>> tables;
  if (tensors != nullptr) {
    tables.reserve(count);
    for (uint32_t i = 0; i < count; ++i) tables.push_back(packTensor(builder, tensors[i]));
  }
  return builder.CreateVector(tables);
}

// Refuses the write on a null graph array with a nonzero count, on a graph entry of another
// version, and on a graph lacking a name, inputs or outputs. Any refusal makes packContextBinary
// return 1.
bool packGraphs(fb::FlatBufferBuilder& builder, const UmeSystemContext_BinaryInfoV1_t& v1,
                fb::Offset<fb::Vector<fb::Offset<cb::GraphInfoTable>>>& out) {
  std::vector<fb::Offset<cb::GraphInfoTable>> graphs;
  if (v1.graphs == nullptr && v1.numGraphs != 0) return false;
  for (uint32_t g = 0; g < v1.numGraphs; ++g) {
    const UmeSystemContext_GraphInfo_t& entry = v1.graphs[g];
    if (entry.version != UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1) return false;
    const UmeSystemContext_GraphInfoV1_t& graph = entry.graphInfoV1;
    // A graph without a name, inputs or outputs cannot be written.
    if (graph.graphName == nullptr || graph.numGraphInputs == 0 || graph.graphInputs == nullptr ||
        graph.numGraphOutputs == 0 || graph.graphOutputs == nullptr)
      return false;
    const auto name = builder.CreateString(graph.graphName);
    const auto inputs = packTensors(builder, graph.graphInputs, graph.numGraphInputs);
    const auto outputs = packTensors(builder, graph.graphOutputs, graph.numGraphOutputs);
    const auto body =
        cb::CreateGraphInfoV1Table(builder, name, graph.numGraphInputs, inputs, graph.numGraphOutputs, outputs);
    // Written with version 1 and the V1 body as the union member, which is exactly the pair the
    // reader accepts.
    graphs.push_back(cb::CreateGraphInfoTable(builder, 1, cb::GraphInfoUnion::GraphInfoV1Table, body.Union()));
  }
  out = builder.CreateVector(graphs);
  return true;
}

// Strings and vectors are created before the table that refers to them, as the builder requires.
// ok carries packGraphs' result; on failure a null offset is returned and the caller stops.
fb::Offset<cb::BinaryInfoV1Table> packInfoV1(fb::FlatBufferBuilder& builder, const UmeSystemContext_BinaryInfoV1_t& v1,
                                             bool& ok) {
  const auto buildId = builder.CreateString(v1.buildId != nullptr ? v1.buildId : "");
  const auto reserved = builder.CreateString(v1.reservedString != nullptr ? v1.reservedString : "");
  const auto extraBlob =
      builder.CreateVector(static_cast<const uint8_t*>(v1.extraBlob), v1.extraBlob != nullptr ? v1.extraBlobSize : 0);
  const uint32_t contextTensorCount = v1.contextTensors != nullptr ? v1.numContextTensors : 0;
  const auto contextTensors = packTensors(builder, v1.contextTensors, contextTensorCount);
  fb::Offset<fb::Vector<fb::Offset<cb::GraphInfoTable>>> graphs;
  ok = packGraphs(builder, v1, graphs);
  if (!ok) return 0;
  const cb::VersionStruct coreApi = versionStruct(v1.coreApiVersion);
  const cb::VersionStruct backendApi = versionStruct(v1.backendApiVersion);
  const cb::VersionStruct extraBlobVersion = versionStruct(v1.extraBlobVersion);
  const cb::VersionStruct contextBlobVersion = versionStruct(v1.contextBlobVersion);
  // legacyContextBlobSize is written as 0, and the real size goes in the 64-bit contextBlobSize.
  return cb::CreateBinaryInfoV1Table(builder, v1.backendId, buildId, &coreApi, &backendApi, reserved, &extraBlobVersion,
                                     &contextBlobVersion, v1.extraBlobSize, extraBlob,
                                     /*legacyContextBlobSize=*/0, v1.numContextTensors, contextTensors, v1.numGraphs,
                                     graphs, v1.contextBlobSize);
}

// Every device and core must be version 1, and a null array is accepted only with a zero count.
// Extensions are looked up by device id and by coreExtensionKey of device and core. A missing one
// leaves the offset null, and the builder then leaves the field out.
bool packPlatformInfo(fb::FlatBufferBuilder& builder, const UmeDevice_PlatformInfo_t& platform,
                      const DeviceExtensionMap& deviceExtensions, const CoreExtensionMap& coreExtensions,
                      fb::Offset<cb::PlatformInfoV1Table>& out) {
  if (platform.version != UME_DEVICE_PLATFORM_INFO_VERSION_1) return false;
  if (platform.v1.hwDevices == nullptr && platform.v1.numHwDevices != 0) return false;
  std::vector<fb::Offset<cb::HwDeviceInfoTable>> devices;
  for (uint32_t d = 0; d < platform.v1.numHwDevices; ++d) {
    const UmeDevice_HardwareDeviceInfo_t& device = platform.v1.hwDevices[d];
    if (device.version != UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1) return false;
    if (device.v1.cores == nullptr && device.v1.numCores != 0) return false;
    std::vector<fb::Offset<cb::CoreInfoTable>> cores;
    for (uint32_t c = 0; c < device.v1.numCores; ++c) {
      const UmeDevice_CoreInfo_t& core = device.v1.cores[c];
      if (core.version != UME_DEVICE_CORE_INFO_VERSION_1) return false;
      fb::Offset<fb::Vector<uint8_t>> extension;
      auto found = coreExtensions.find(coreExtensionKey(device.v1.deviceId, core.v1.coreId));
      if (found != coreExtensions.end()) extension = builder.CreateVector(found->second);
      const auto body = cb::CreateCoreInfoV1Table(builder, core.v1.coreId, core.v1.coreType, extension);
      cores.push_back(cb::CreateCoreInfoTable(builder, cb::CoreInfoUnion::CoreInfoV1Table, body.Union()));
    }
    // Each device's core tables are finished before the device table that refers to them.
    const auto coreVector = builder.CreateVector(cores);
    fb::Offset<fb::Vector<uint8_t>> extension;
    auto found = deviceExtensions.find(device.v1.deviceId);
    if (found != deviceExtensions.end()) extension = builder.CreateVector(found->second);
    const auto body =
        cb::CreateHwDeviceInfoV1Table(builder, device.v1.deviceId, device.v1.deviceType, coreVector, extension);
    devices.push_back(cb::CreateHwDeviceInfoTable(builder, cb::HwDeviceInfoUnion::HwDeviceInfoV1Table, body.Union()));
  }
  out = cb::CreatePlatformInfoV1Table(builder, builder.CreateVector(devices));
  return true;
}

// The blob as a 64-bit vector, serialized first so that it lies at the end
// of the buffer: aligned so that its u64 length directly precedes the bytes.
// Returns the vector's place counted from the buffer's end.
uint64_t pushBlob64(fb::FlatBufferBuilder& builder, const uint8_t* blob, uint64_t length) {
  // PreAlign pads so that the buffer ends on an 8-byte boundary once the blob bytes are pushed.
  // The u64 length pushed next is therefore aligned and sits right before the bytes.
  builder.PreAlign(length, sizeof(uint64_t));
  if (length != 0) builder.PushBytes(blob, length);
  builder.PushElement<uint64_t>(length);
  // GetSize now gives the distance from the buffer end to the length word, which is the place the
  // container field must point to.
  return builder.GetSize();
}

}  // namespace

// Returns 0 with data and size pointing into the builder's own buffer, which lasts as long as the
// builder is neither cleared nor reused. Returns 1 on any refusal. The blob is pushed first, then
// the info tables, then the root table, then Finish.
uint32_t packContextBinary(fb::FlatBufferBuilder& builder, const UmeSystemContext_BinaryInfo_t& info,
                           const uint8_t* blob, uint64_t blobSize, const uint8_t** data, uint64_t* size,
                           const DeviceExtensionMap& deviceExtensions, const CoreExtensionMap& coreExtensions) {
  if (blob == nullptr) return 1;
  if (info.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1 &&
      info.version != UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2)
    return 1;
  const UmeSystemContext_BinaryInfoV1_t& v1 = infoV1(info);
  // The blob's length comes from the info; reading past the bytes the caller
  // gave would copy whatever lies behind them into the binary.
  if (v1.contextBlobSize > blobSize) return 1;
  // Checked before Clear, so a refused call leaves the builder's earlier contents untouched.
  if (!fitsFlatBuffer(info, deviceExtensions, coreExtensions)) return 1;
  builder.Clear();

  const uint64_t blobPlace = pushBlob64(builder, blob, v1.contextBlobSize);
  bool ok = true;
  const auto v1Table = packInfoV1(builder, v1, ok);
  if (!ok) return 1;
  fb::Offset<void> body = v1Table.Union();
  auto bodyType = cb::BinaryInfoUnion::BinaryInfoV1Table;
  if (info.version == UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2) {
    fb::Offset<cb::PlatformInfoV1Table> platform;
    const UmeDevice_PlatformInfo_t* platformInfo = info.contextBinaryInfoV2.platformInfo;
    // A version-2 info without a platform writes union type NONE and no table, the one
    // platform-less form the reader accepts.
    if (platformInfo != nullptr &&
        !packPlatformInfo(builder, *platformInfo, deviceExtensions, coreExtensions, platform))
      return 1;
    const auto v2 = cb::CreateBinaryInfoV2Table(
        builder, v1Table,
        platformInfo != nullptr ? cb::PlatformInfoUnion::PlatformInfoV1Table : cb::PlatformInfoUnion::NONE,
        platformInfo != nullptr ? platform.Union() : 0);
    body = v2.Union();
    bodyType = cb::BinaryInfoUnion::BinaryInfoV2Table;
  }
  const auto binaryInfo = cb::CreateBinaryInfoTable(builder, info.version, bodyType, body);

  const fb::uoffset_t start = builder.StartTable();
  builder.AddOffset(cb::ContextBinaryContainer::VT_BINARYINFO, binaryInfo);
  // The 64-bit offset: from the field to the vector, both counted from the
  // buffer's end while it grows downwards.
  builder.Align(sizeof(uint64_t));
  // fieldPlace is the field's distance from the buffer end once it is pushed. blobPlace is smaller
  // because the blob went in first, so the difference is the forward distance from the field to
  // the length word; for example, 4200 minus 4104 gives 96.
  const uint64_t fieldPlace = builder.GetSize() + sizeof(uint64_t);
  builder.AddElement<uint64_t>(cb::ContextBinaryContainer::VT_BLOB64, fieldPlace - blobPlace, 0);
  const fb::Offset<cb::ContextBinaryContainer> root(builder.EndTable(start));
  builder.Finish(root);

  // The 64-bit field and length are read at 8-byte boundaries, so a finished buffer whose minimum
  // alignment is not 8 is refused.
  if (builder.GetBufferMinAlignment() != 8) return 1;
  *data = builder.GetBufferPointer();
  *size = builder.GetSize();
  return 0;
}

}  // namespace ume::dsp
