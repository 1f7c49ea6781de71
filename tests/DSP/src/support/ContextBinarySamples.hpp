// Binary infos and containers for the context-binary tests: a sample info
// with owned storage, and a writer of containers the backend itself never
// writes (older versions, disagreeing fields, extension bytes).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ContextBinary_generated.h"
#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/Serializer.hpp"
#include "api/UmeSystemContext.h"

namespace ume::dsp::test {

inline Ume_Tensor_t sampleTensor(uint32_t id, const char* name, Ume_TensorType_t type, uint32_t dataType,
                                 std::vector<uint32_t>& dims, float scale, int32_t offset) {
  // The tensor keeps a pointer to the vector's storage rather than a copy, so dims must outlive
  // the tensor and must not grow or be reassigned while it is in use; the rank is taken from the
  // vector's size, so {1, 2, 3, 4} gives rank 4.
  Ume_Tensor_t tensor{};
  tensor.version = UME_TENSOR_VERSION_1;
  tensor.v1.id = id;
  tensor.v1.name = name;
  tensor.v1.type = type;
  tensor.v1.dataType = static_cast<Ume_DataType_t>(dataType);
  tensor.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  tensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  tensor.v1.quantizeParams.scaleOffsetEncoding = {scale, offset};
  tensor.v1.rank = static_cast<uint32_t>(dims.size());
  tensor.v1.dimensions = dims.data();
  tensor.v1.memType = UME_TENSORMEMTYPE_RAW;
  return tensor;
}

// A binary info of either version over storage it owns: one context tensor,
// two graphs, and (version 2) two devices with one and two cores.
struct SampleInfo {
  // Members with default initializers (dimsA, dimsB, extra) are set up before this body runs, and
  // every vector is filled before any pointer into it is taken, so the info built at the end
  // points only at storage already in place.
  explicit SampleInfo(uint32_t version) {
    contextTensors = {sampleTensor(3, "shared", UME_TENSOR_TYPE_STATIC, 0x408, dimsA, 0.5f, 3)};
    inputs1 = {sampleTensor(10, "in", UME_TENSOR_TYPE_APP_WRITE, 0x408, dimsA, 0.25f, -7),
               sampleTensor(11, "in2", UME_TENSOR_TYPE_APP_WRITE, 0x032, dimsB, 0.0f, 0)};
    outputs1 = {sampleTensor(12, "out", UME_TENSOR_TYPE_APP_READ, 0x308, dimsB, 2.0f, 1)};
    inputs2 = {sampleTensor(20, "x", UME_TENSOR_TYPE_APP_WRITE, 0x216, dimsA, 1.0f, 0)};
    outputs2 = {sampleTensor(21, "y", UME_TENSOR_TYPE_APP_READ, 0x216, dimsA, 1.0f, 0)};
    graphs.resize(2);
    graphs[0].version = UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
    // Alpha declares two inputs and one output, beta one of each; the counts match the vectors
    // they point into.
    graphs[0].graphInfoV1 = {"alpha", 2, inputs1.data(), 1, outputs1.data()};
    graphs[1].version = UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
    graphs[1].graphInfoV1 = {"beta", 1, inputs2.data(), 1, outputs2.data()};
    cores.resize(3);
    // Three cores with ids 0 to 2; the first device takes one core starting at cores[0] and the
    // second two starting at cores[1], so the devices share none and together cover all three.
    for (uint32_t i = 0; i < 3; ++i) {
      cores[i].version = UME_DEVICE_CORE_INFO_VERSION_1;
      cores[i].v1 = {i, 100 + i, nullptr};
    }
    devices.resize(2);
    devices[0].version = UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
    devices[0].v1 = {7, 70, 1, &cores[0], nullptr};
    devices[1].version = UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
    devices[1].v1 = {8, 80, 2, &cores[1], nullptr};
    platform.version = UME_DEVICE_PLATFORM_INFO_VERSION_1;
    platform.v1 = {2, devices.data()};
    // Byte i is i * 7 + 1 cut to 8 bits, e.g. i = 40 gives 281, stored as 25; the info records
    // only the blob's size, so the bytes themselves must be handed over separately.
    blob.resize(200);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7 + 1);

    // Zeroing first leaves every field not set below at zero or null, so a version-1 info keeps a
    // null platform pointer.
    std::memset(&info, 0, sizeof info);
    info.version = static_cast<UmeSystemContext_BinaryInfoVersion_t>(version);
    UmeSystemContext_BinaryInfoV1_t& v1 = info.contextBinaryInfoV1;
    v1.backendId = 5;
    v1.buildId = "v5.0.1.251214063000_0";
    v1.coreApiVersion = {2, 12, 0};
    v1.backendApiVersion = {5, 0, 1};
    v1.reservedString = "";
    v1.extraBlobVersion = {0, 0, 0};
    v1.contextBlobVersion = {1, 0, 0};
    v1.extraBlobSize = static_cast<uint32_t>(extra.size());
    v1.extraBlob = extra.data();
    v1.contextBlobSize = blob.size();
    v1.numContextTensors = 1;
    v1.contextTensors = contextTensors.data();
    v1.numGraphs = 2;
    v1.graphs = graphs.data();
    if (version == 2) info.contextBinaryInfoV2.platformInfo = &platform;
  }
  // Deleting the copy also removes the implicit move, so the object stays where it was built; a
  // copy would keep pointing into the original's vectors.
  SampleInfo(const SampleInfo&) = delete;

  std::vector<uint32_t> dimsA{1, 2, 3, 4};
  std::vector<uint32_t> dimsB{1, 9};
  std::vector<Ume_Tensor_t> contextTensors, inputs1, outputs1, inputs2, outputs2;
  std::vector<UmeSystemContext_GraphInfo_t> graphs;
  std::vector<UmeDevice_CoreInfo_t> cores;
  std::vector<UmeDevice_HardwareDeviceInfo_t> devices;
  UmeDevice_PlatformInfo_t platform{};
  std::vector<uint8_t> extra{9, 8, 7};
  std::vector<uint8_t> blob;
  UmeSystemContext_BinaryInfo_t info{};
};

namespace fbs = ::ume::dsp::ctxbin;

// The binary a Serializer holding an info and a blob packs; empty when it
// refuses.
inline std::vector<uint8_t> packedBinary(Serializer& serializer) {
  uint64_t size = 0;
  // Any failure, including a write shorter than the size just reported, gives an empty vector, so
  // callers cannot tell a refusal from a short write.
  if (serializer.getContextBinarySize(&size) != 0) return {};
  std::vector<uint8_t> binary(size);
  uint64_t written = 0;
  if (serializer.getContextBinary(binary.data(), binary.size(), &written) != 0 || written != size) return {};
  return binary;
}

// A blob of these graph records, each with its serialized bytes copied in.
inline std::vector<uint8_t> blobOf(const std::vector<BlobGraphRecord>& graphs) {
  std::vector<uint8_t> blob;
  // Pass 0 runs every write on a buffer given no storage and takes its size() to allocate the
  // blob; pass 1 repeats the identical writes into that storage, so both passes must issue the
  // same calls in the same order or the sizes would disagree.
  for (int pass = 0; pass < 2; ++pass) {
    UmeCv2BinaryBuffer buffer = pass == 0 ? UmeCv2BinaryBuffer(0) : UmeCv2BinaryBuffer(blob.size(), blob.data(), 0);
    bool ok = buffer.writeBlobVersion() && buffer.writeBufferVersion() &&
              buffer.writeContextMeta(graphs.size(), kContextMetaValue);
    for (const BlobGraphRecord& graph : graphs) {
      uint8_t* serialized = nullptr;
      ok = ok && buffer.writeGraphRecord(graph.name, graph.reserved, graph.inputs, graph.outputs, graph.opNames,
                                         graph.serializedSize, &serialized);
      // Graph bytes are copied only when the buffer hands back a slot and the record has bytes;
      // otherwise that region stays at the zeros blob.assign put there.
      if (ok && serialized != nullptr && graph.serialized != nullptr)
        std::memcpy(serialized, graph.serialized, graph.serializedSize);
    }
    // A failed write in either pass gives an empty blob rather than a partial one.
    if (!ok) return {};
    if (pass == 0) blob.assign(buffer.size(), 0);
  }
  return blob;
}

// A container built with the schema's own builders: the binary-info table
// comes from the callback, the blob goes into the 32-bit `blob` vector (the
// form containers before 2.2 used) unless it is empty.
inline std::vector<uint8_t> craftContainer(
    const std::function<flatbuffers::Offset<fbs::BinaryInfoTable>(flatbuffers::FlatBufferBuilder&)>& info,
    const std::vector<uint8_t>& blob, uint8_t minor = 2) {
  flatbuffers::FlatBufferBuilder builder;
  // The blob vector and the info table are built before the container that refers to them; an
  // empty blob gives a null offset, so the container carries no blob field at all.
  const auto blobVector =
      blob.empty() ? flatbuffers::Offset<flatbuffers::Vector<uint8_t>>() : builder.CreateVector(blob);
  const auto infoTable = info(builder);
  builder.Finish(fbs::CreateContextBinaryContainer(builder, infoTable, blobVector, 0));
  // Minor 0 or 1 gets a 12-byte header and later minors 16; only byte 3 (set to 2) and byte 7 (the
  // minor) are non-zero, and the flatbuffer follows the header.
  const size_t header = minor <= 1 ? 12 : 16;
  std::vector<uint8_t> binary(header + builder.GetSize(), 0);
  binary[3] = 2;
  binary[7] = minor;
  std::memcpy(binary.data() + header, builder.GetBufferPointer(), builder.GetSize());
  return binary;
}

// A minimal valid version-1 body with the given counts and vectors.
struct CraftedV1 {
  uint32_t backendId = 5;
  // Each declared count sits beside the actual vector length it describes (numGraphs and
  // graphVectorLength, graphInputs and graphInputVectorLength, extraBlobSize and extraBlobLength),
  // so a test can make them disagree.
  uint32_t numGraphs = 0;
  uint32_t graphVectorLength = 0;
  uint32_t numContextTensors = 0;
  uint32_t tensorRank = 0;
  uint32_t tensorDims = 0;
  uint32_t extraBlobSize = 0;
  uint32_t extraBlobLength = 0;
  uint32_t graphVersion = 1;
  fbs::GraphInfoUnion graphUnion = fbs::GraphInfoUnion::GraphInfoV1Table;
  uint32_t graphInputs = 1;
  uint32_t graphInputVectorLength = 1;
  // The 32-bit and 64-bit blob sizes are separate fields, so a body may carry either, both or
  // neither.
  uint32_t legacyContextBlobSize = 0;
  uint64_t contextBlobSize = 0;
  uint32_t tensorDataType = 0x408;
  uint32_t tensorType = 0;
  std::string graphName = "g";

  flatbuffers::Offset<fbs::BinaryInfoV1Table> build(flatbuffers::FlatBufferBuilder& b) const {
    auto tensor = [&](uint32_t id) {
      // Every dimension is 2, and the entry count is tensorDims while the declared rank is
      // tensorRank, so the rank can be made not to match the dimension list.
      std::vector<uint32_t> dims(tensorDims, 2);
      return fbs::CreateTensorTableDirect(b, id, tensorType, 0, tensorDataType, 1,
                                          fbs::CreateScaleOffsetTable(b, 0.5f, -2), tensorRank, &dims, nullptr, "t");
    };
    std::vector<flatbuffers::Offset<fbs::TensorTable>> context;
    // A non-zero count always gives exactly one tensor, so numContextTensors = 3 declares three
    // over a vector of one.
    for (uint32_t i = 0; i < (numContextTensors == 0 ? 0 : 1); ++i) context.push_back(tensor(1));
    std::vector<flatbuffers::Offset<fbs::GraphInfoTable>> graphs;
    // Every graph gets the same name, inputs with ids starting at 10 and one output with id 20, so
    // two or more graphs yield duplicate names.
    for (uint32_t g = 0; g < graphVectorLength; ++g) {
      std::vector<flatbuffers::Offset<fbs::TensorTable>> inputs;
      for (uint32_t i = 0; i < graphInputVectorLength; ++i) inputs.push_back(tensor(10 + i));
      std::vector<flatbuffers::Offset<fbs::TensorTable>> outputs = {tensor(20)};
      const auto body = fbs::CreateGraphInfoV1TableDirect(b, graphName.c_str(), graphInputs, &inputs, 1, &outputs);
      // The version number and the union type are passed independently, so a graph entry can claim
      // one version while holding another's table.
      graphs.push_back(fbs::CreateGraphInfoTable(b, graphVersion, graphUnion, body.Union()));
    }
    std::vector<uint8_t> extra(extraBlobLength, 0x5A);
    const fbs::VersionStruct blobVersion(1, 0, 0);
    return fbs::CreateBinaryInfoV1TableDirect(b, backendId, "build", nullptr, nullptr, nullptr, nullptr, &blobVersion,
                                              extraBlobSize, &extra, legacyContextBlobSize, numContextTensors, &context,
                                              numGraphs, &graphs, contextBlobSize);
  }
};

inline flatbuffers::Offset<fbs::BinaryInfoTable> wrapV1(
    flatbuffers::FlatBufferBuilder& b, const CraftedV1& body, uint32_t version = 1,
    fbs::BinaryInfoUnion type = fbs::BinaryInfoUnion::BinaryInfoV1Table) {
  const auto table = body.build(b);
  return fbs::CreateBinaryInfoTable(b, version, type, table.Union());
}

}  // namespace ume::dsp::test
