// Verifies the container's FlatBuffers buffer and reads it into a binary
// info. Every count is checked against the length of the verified vector it
// describes before anything is sized from it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ContextBinary_generated.h"
#include "DSP/src/BinaryInfo.hpp"
#include "DSP/src/ContextBinaryValues.hpp"
#include "DSP/src/Serializer.hpp"

namespace ume::dsp {

namespace fb = ::flatbuffers;
namespace cb = ctxbin;

namespace {

using TensorTables = fb::Vector<fb::Offset<cb::TensorTable>>;

// Limits the verifier's nesting depth and the number of tables it visits before it gives up.
constexpr fb::uoffset_t kMaxDepth = 64;
constexpr fb::uoffset_t kMaxTables = 1000000;

// Zero-filled, so members never set read as null or zero and the release functions skip them;
// returns null when the allocation fails.
template <typename T>
T* allocateArray(uint64_t count) {
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// Reads a little-endian word byte by byte, so any alignment works; for example, the bytes 08
// followed by seven 00 give 8.
uint64_t loadLe64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// A string's bytes with a terminator; null when memory runs out.
char* copyText(const fb::String* from) {
  // Copies exactly size bytes and then adds its own terminator.
  char* text = static_cast<char*>(std::malloc(from->size() + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, from->data(), from->size());
  text[from->size()] = '\0';
  return text;
}

template <typename V>
uint32_t lengthOf(const V* vector) {
  return vector != nullptr ? vector->size() : 0;
}

// A count of 0 succeeds with out null, whatever the vector holds. Otherwise the vector's length
// must equal the count. Every tensor starts from emptyApiTensor, and its encoding is always set to
// scale-offset, the form the packer writes. A failure at tensor i releases tensors 0 through i,
// including the partly filled one, and leaves out null.
bool unpackTensors(const TensorTables* tables, uint32_t count, Ume_Tensor_t*& out) {
  out = nullptr;
  if (count == 0) return true;
  if (lengthOf(tables) != count) return false;
  Ume_Tensor_t* tensors = allocateArray<Ume_Tensor_t>(count);
  if (tensors == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const cb::TensorTable* table = tables->Get(i);
    Ume_Tensor_t& tensor = tensors[i];
    tensor = emptyApiTensor();
    Ume_TensorV1_t& t = tensor.v1;
    t.id = table->id();
    t.type = static_cast<Ume_TensorType_t>(containerTensorType(table->type()));
    t.dataFormat = table->dataFormat();
    t.dataType = static_cast<Ume_DataType_t>(containerDataType(table->dataType()));
    t.quantizeParams.encodingDefinition =
        static_cast<Ume_Definition_t>(containerEncodingDefinition(table->encodingDefinition()));
    t.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    if (const cb::ScaleOffsetTable* q = table->quantization()) {
      t.quantizeParams.scaleOffsetEncoding.scale = q->scale();
      t.quantizeParams.scaleOffsetEncoding.offset = q->offset();
    }
    bool ok = true;
    if (table->name() != nullptr) {
      t.name = copyText(table->name());
      ok = t.name != nullptr;
    }
    t.rank = table->rank();
    // The rank has its own field and must equal the dimensions vector's length; for example, rank
    // 3 with two dimensions fails.
    if (ok && lengthOf(table->dimensions()) != t.rank) ok = false;
    if (ok && t.rank != 0) {
      t.dimensions = allocateArray<uint32_t>(t.rank);
      ok = t.dimensions != nullptr;
      for (uint32_t d = 0; ok && d < t.rank; ++d) t.dimensions[d] = table->dimensions()->Get(d);
    }
    if (!ok) {
      freeApiTensors(tensors, i + 1);
      return false;
    }
  }
  out = tensors;
  return true;
}

// A missing or empty name leaves graphName null. Outputs are not read once inputs failed, and the
// count of each failed list is zeroed so a later release does not walk a null array.
bool unpackGraph(const cb::GraphInfoTable* table, UmeSystemContext_GraphInfo_t& graph) {
  // A union whose type is not the one member is not verified: never read it.
  if (table->version() != 1 || table->info_type() != cb::GraphInfoUnion::GraphInfoV1Table) return false;
  const cb::GraphInfoV1Table* body = table->info_as_GraphInfoV1Table();
  if (body == nullptr) return false;
  graph.version = UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
  UmeSystemContext_GraphInfoV1_t& g = graph.graphInfoV1;
  if (body->graphName() != nullptr && body->graphName()->size() != 0) {
    g.graphName = copyText(body->graphName());
    if (g.graphName == nullptr) return false;
  }
  g.numGraphInputs = body->numGraphInputs();
  g.numGraphOutputs = body->numGraphOutputs();
  const bool inputs = unpackTensors(body->graphInputs(), g.numGraphInputs, g.graphInputs);
  const bool outputs = inputs && unpackTensors(body->graphOutputs(), g.numGraphOutputs, g.graphOutputs);
  if (!inputs) g.numGraphInputs = 0;
  if (!outputs) g.numGraphOutputs = 0;
  return inputs && outputs;
}

// True when the string is absent or was copied; false only when the copy ran out of memory.
bool copyString(const fb::String* from, const char*& to) {
  to = from != nullptr ? copyText(from) : nullptr;
  return from == nullptr || to != nullptr;
}

// An absent struct leaves the target unchanged, which is zero after unpackContextBinary's memset.
void setVersion(Ume_Version_t& to, const cb::VersionStruct* from) {
  if (from != nullptr) to = Ume_Version_t{from->major(), from->minor(), from->patch()};
}

// Fills the version-1 body; on failure everything it allocated is released.
bool unpackInfoV1(const cb::BinaryInfoV1Table* table, bool legacy, UmeSystemContext_BinaryInfoV1_t& v1) {
  v1.backendId = table->backendId();
  bool ok = copyString(table->buildId(), v1.buildId) && copyString(table->reservedString(), v1.reservedString);
  v1.extraBlobSize = table->extraBlobSize();
  if (ok && v1.extraBlobSize != 0) {
    if (lengthOf(table->extraBlob()) != v1.extraBlobSize) {
      ok = false;
    } else {
      // An allocation that fails leaves the extra blob out and reading goes on.
      v1.extraBlob = std::malloc(v1.extraBlobSize);
      if (v1.extraBlob != nullptr) std::memcpy(v1.extraBlob, table->extraBlob()->data(), v1.extraBlobSize);
    }
  }
  // legacy selects the 32-bit size field over the 64-bit one.
  v1.contextBlobSize = legacy ? uint64_t{table->legacyContextBlobSize()} : table->contextBlobSize();
  setVersion(v1.coreApiVersion, table->coreApiVersion());
  setVersion(v1.backendApiVersion, table->backendApiVersion());
  setVersion(v1.extraBlobVersion, table->extraBlobVersion());
  setVersion(v1.contextBlobVersion, table->contextBlobVersion());
  if (ok) {
    v1.numContextTensors = table->numContextTensors();
    ok = unpackTensors(table->contextTensors(), v1.numContextTensors, v1.contextTensors);
    if (!ok) v1.numContextTensors = 0;
  }
  if (ok) {
    v1.numGraphs = table->numGraphs();
    if (v1.numGraphs != 0) {
      if (lengthOf(table->graphs()) != v1.numGraphs) {
        ok = false;
      } else {
        v1.graphs = allocateArray<UmeSystemContext_GraphInfo_t>(v1.numGraphs);
        ok = v1.graphs != nullptr;
        for (uint32_t g = 0; ok && g < v1.numGraphs; ++g) ok = unpackGraph(table->graphs()->Get(g), v1.graphs[g]);
      }
    }
  }
  if (!ok) {
    std::free(const_cast<char*>(v1.buildId));
    std::free(const_cast<char*>(v1.reservedString));
    std::free(v1.extraBlob);
    freeApiTensors(v1.contextTensors, v1.numContextTensors);
    // Entries not reached are zero: version 0, skipped by the release.
    freeGraphInfos(v1.graphs, v1.numGraphs);
    v1.buildId = v1.reservedString = nullptr;
    v1.extraBlob = nullptr;
    v1.contextTensors = nullptr;
    v1.graphs = nullptr;
  }
  return ok;
}

// Replaces any earlier bytes rather than appending, so a repeated id keeps the last extension
// read.
void keepExtension(const fb::Vector<uint8_t>* bytes, std::vector<uint8_t>& into) {
  into.assign(bytes->begin(), bytes->end());
}

// Union type NONE with no table means no platform, and that succeeds with out null. Any other
// type, or the V1 type without its table, fails. out gets the platform as soon as it exists, and
// each count is set only after its array was allocated, so a release that follows the counts never
// reaches a missing array.
bool unpackPlatform(const cb::BinaryInfoV2Table* table, const UmeDevice_PlatformInfo_t*& out,
                    DeviceExtensionMap& deviceExtensions, CoreExtensionMap& coreExtensions) {
  out = nullptr;
  if (table->platformInfo_type() == cb::PlatformInfoUnion::NONE && table->platformInfo() == nullptr) return true;
  if (table->platformInfo_type() != cb::PlatformInfoUnion::PlatformInfoV1Table) return false;
  const cb::PlatformInfoV1Table* body = table->platformInfo_as_PlatformInfoV1Table();
  if (body == nullptr) return false;
  auto* platform = allocateArray<UmeDevice_PlatformInfo_t>(1);
  if (platform == nullptr) return false;
  platform->version = UME_DEVICE_PLATFORM_INFO_VERSION_1;
  out = platform;
  const uint32_t deviceCount = lengthOf(body->hwDevices());
  if (deviceCount == 0) return true;
  platform->v1.hwDevices = allocateArray<UmeDevice_HardwareDeviceInfo_t>(deviceCount);
  if (platform->v1.hwDevices == nullptr) return false;
  platform->v1.numHwDevices = deviceCount;
  for (uint32_t d = 0; d < deviceCount; ++d) {
    const cb::HwDeviceInfoTable* wrapper = body->hwDevices()->Get(d);
    if (wrapper->info_type() != cb::HwDeviceInfoUnion::HwDeviceInfoV1Table) return false;
    const cb::HwDeviceInfoV1Table* deviceTable = wrapper->info_as_HwDeviceInfoV1Table();
    if (deviceTable == nullptr) return false;
    UmeDevice_HardwareDeviceInfo_t& device = platform->v1.hwDevices[d];
    device.version = UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
    device.v1.deviceId = deviceTable->deviceId();
    device.v1.deviceType = deviceTable->deviceType();
    if (deviceTable->deviceInfoExtension() != nullptr)
      keepExtension(deviceTable->deviceInfoExtension(), deviceExtensions[device.v1.deviceId]);
    const uint32_t coreCount = lengthOf(deviceTable->cores());
    if (coreCount == 0) continue;
    device.v1.cores = allocateArray<UmeDevice_CoreInfo_t>(coreCount);
    if (device.v1.cores == nullptr) return false;
    device.v1.numCores = coreCount;
    for (uint32_t c = 0; c < coreCount; ++c) {
      const cb::CoreInfoTable* coreWrapper = deviceTable->cores()->Get(c);
      if (coreWrapper->info_type() != cb::CoreInfoUnion::CoreInfoV1Table) return false;
      const cb::CoreInfoV1Table* coreTable = coreWrapper->info_as_CoreInfoV1Table();
      if (coreTable == nullptr) return false;
      UmeDevice_CoreInfo_t& core = device.v1.cores[c];
      core.version = UME_DEVICE_CORE_INFO_VERSION_1;
      core.v1.coreId = coreTable->coreId();
      core.v1.coreType = coreTable->coreType();
      if (coreTable->coreInfoExtension() != nullptr)
        keepExtension(coreTable->coreInfoExtension(),
                      coreExtensions[coreExtensionKey(device.v1.deviceId, core.v1.coreId)]);
    }
  }
  return true;
}

// The blob as a 64-bit vector: the field holds the distance from itself to
// the vector's u64 length, which the bytes follow. Checked by hand, since
// the verifier sees the field as a plain 64-bit word.
bool findBlob64(const uint8_t* buffer, uint64_t size, const cb::ContextBinaryContainer* root, uint64_t* offset,
                uint64_t* length) {
  const auto* table = reinterpret_cast<const fb::Table*>(root);
  const fb::voffset_t fieldOffset = table->GetOptionalFieldOffset(cb::ContextBinaryContainer::VT_BLOB64);
  if (fieldOffset == 0) return false;
  // The field's place is measured from the buffer start, which the alignment test below needs.
  const uint64_t field = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(root) + fieldOffset - buffer);
  // The verifier saw the field inside the buffer; the vector must be too.
  if (field % 8 != 0 || field > size - 8) return false;
  const uint64_t distance = loadLe64(buffer + field);
  if (distance > size - 8 - field) return false;
  const uint64_t vector = field + distance;
  const uint64_t count = loadLe64(buffer + vector);
  if (count > size - 8 - vector) return false;
  *offset = vector + 8;
  *length = count;
  return true;
}

}  // namespace

uint32_t unpackContextBinary(const uint8_t* buffer, uint64_t size, bool legacy, UmeSystemContext_BinaryInfo_t& info,
                             const uint8_t** blob, uint64_t* blobSize, DeviceExtensionMap& deviceExtensions,
                             CoreExtensionMap& coreExtensions) {
  // At least 12 bytes, so the 8-byte read of the root offset just below stays inside the buffer.
  if (buffer == nullptr || size < 12) return 1;
  // The library's verifier asserts on a buffer this large instead of failing.
  if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) return 1;
  // Only the low 32 bits form the root offset. Zero, a value with the top bit set, or one past the
  // end is refused before verification.
  const uint32_t rootOffset = static_cast<uint32_t>(loadLe64(buffer) & 0xFFFFFFFFu);
  if (rootOffset == 0 || rootOffset >= (1u << 31) || rootOffset >= size) return 1;

  // The accessors read scalars in place: a buffer that does not start on an
  // 8-byte boundary in memory is read from an aligned copy, and the blob's
  // place is mapped back into the caller's bytes.
  std::vector<uint64_t> aligned;
  const uint8_t* view = buffer;
  if (reinterpret_cast<uintptr_t>(buffer) % 8 != 0) {
    // Rounded up to whole words; for example, 13 bytes take two words. The zero tail beyond size
    // is never shown to the verifier.
    aligned.resize((size + 7) / 8);
    std::memcpy(aligned.data(), buffer, size);
    view = reinterpret_cast<const uint8_t*>(aligned.data());
  }
  // Alignment checking is on, which the aligned view lets a well-formed buffer pass.
  fb::Verifier verifier(view, static_cast<size_t>(size), kMaxDepth, kMaxTables, true);
  if (!cb::VerifyContextBinaryContainerBuffer(verifier)) return 1;
  const cb::ContextBinaryContainer* root = cb::GetContextBinaryContainer(view);
  const cb::BinaryInfoTable* binaryInfo = root->binaryInfo();
  if (binaryInfo == nullptr) return 1;

  // The version picks the reading, the union type picked what the verifier
  // checked: they must agree, or a table would be read as the other kind.
  std::memset(&info, 0, sizeof info);
  const uint32_t version = binaryInfo->version();
  if (version == 1) {
    if (binaryInfo->info_type() != cb::BinaryInfoUnion::BinaryInfoV1Table) return 1;
    const cb::BinaryInfoV1Table* body = binaryInfo->info_as_BinaryInfoV1Table();
    if (body == nullptr) return 1;
    if (!unpackInfoV1(body, legacy, info.contextBinaryInfoV1)) return 1;
    info.version = UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1;
  } else if (version == 2) {
    if (binaryInfo->info_type() != cb::BinaryInfoUnion::BinaryInfoV2Table) return 1;
    const cb::BinaryInfoV2Table* body = binaryInfo->info_as_BinaryInfoV2Table();
    if (body == nullptr || body->infoV1() == nullptr) return 1;
    if (!unpackInfoV1(body->infoV1(), legacy, info.contextBinaryInfoV1)) return 1;
    info.version = UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2;
    deviceExtensions.clear();
    coreExtensions.clear();
    if (!unpackPlatform(body, info.contextBinaryInfoV2.platformInfo, deviceExtensions, coreExtensions)) {
      // The version-1 body already filled is released together with the partial platform.
      freeBinaryInfo(info);
      deviceExtensions.clear();
      coreExtensions.clear();
      return 1;
    }
  } else {
    return 1;
  }

  uint64_t blobOffset = 0;
  uint64_t blobLength = 0;
  // A non-empty 32-bit blob vector is used when present. Otherwise the 64-bit field must be found,
  // or everything read so far is released.
  if (root->blob() != nullptr && root->blob()->size() != 0) {
    // Measured from the view; because the copy is byte for byte, the same offset is valid in the
    // caller's buffer.
    blobOffset = static_cast<uint64_t>(root->blob()->data() - view);
    blobLength = root->blob()->size();
  } else if (!findBlob64(view, size, root, &blobOffset, &blobLength)) {
    freeBinaryInfo(info);
    deviceExtensions.clear();
    coreExtensions.clear();
    return 1;
  }
  *blob = buffer + blobOffset;
  *blobSize = blobLength;
  return 0;
}

}  // namespace ume::dsp
