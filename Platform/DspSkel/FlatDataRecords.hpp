// Decoded forms of the host's records and the decoders that check them.
// Every decoder checks sizes, tags, nested sizes and counts against the
// buffer it was given and throws MalformedRecord on the first violation.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/DspSkel/ByteView.hpp"
#include "Platform/DspSkel/FlatDataLayout.hpp"

namespace ume::dspskel {

enum DspTensorType : uint32_t {
  kTensorNative = 0,
  kTensorAppRead = 1,
  kTensorAppWrite = 2,
  kTensorAppReadWrite = 3,
  kTensorStatic = 4,
  kTensorNull = 5
};

struct ScaleOffset {
  float scale;
  int32_t offset;
};

struct TensorRecord {
  uint32_t id = 0;
  uint32_t type = 0;
  uint32_t dataFormat = 0;
  uint32_t dataType = 0;
  uint32_t encodingDefinition = 0;
  uint32_t quantizationEncoding = 0;
  int32_t axis = 0;
  std::vector<ScaleOffset> pairs;
  std::vector<uint32_t> dims;
  std::vector<uint8_t> data;
};

struct ParamRecord {
  uint32_t paramType = 0;  // 0 scalar, 1 tensor
  std::string name;
  uint8_t scalar[16] = {};
  uint32_t tensorId = 0;
};

struct OpRecord {
  uint32_t id = 0;
  std::string name;
  std::string typeName;
  std::string packageName;
  std::vector<uint32_t> inputs;
  std::vector<uint32_t> outputs;
  std::vector<ParamRecord> params;
};

struct GraphConfigEntry {
  uint32_t kind;
  uint32_t value;
  uint32_t secondValue;
};

struct GraphRecord {
  std::string name;
  uint32_t contextId = 0;
  std::vector<GraphConfigEntry> configs;
  std::vector<TensorRecord> tensors;
  std::vector<OpRecord> ops;
  std::vector<uint32_t> inputs;
  std::vector<uint32_t> outputs;
  // Tensor id to its position in tensors, so that an execute finds its
  // tensors without a pass over the graph.
  std::unordered_map<uint32_t, uint32_t> tensorPositions;

  const TensorRecord* findTensor(uint32_t id) const;
};

struct ExecuteTensor {
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t dataType = 0;
  std::vector<ScaleOffset> pairs;
  size_t pairsOffset = 0;  // from the start of the list
  std::vector<uint32_t> dims;
  size_t slotOffset = 0;  // from the start of the list
  uint32_t slotSize = 0;
};

struct BackendInitRecord {
  uint8_t option0, option1, pdSession;
  uint32_t dspArch;
};

struct OpPackageRecord {
  std::string path;
  std::string provider;
  std::string target;
  bool hasTarget = false;
};

struct ContextConfigRecord {
  uint32_t contextId;
  std::vector<GraphConfigEntry> entries;
};

struct GraphNameRequest {
  std::string name;
  uint32_t contextId;
};

struct LoadBinaryRecord {
  uint32_t contextId;
  uint32_t loadConfigValue;
  ByteView blob;
};

struct OpConfigRecord {
  std::string packageName;
  std::string typeName;
  std::vector<TensorRecord> inputs;
  std::vector<TensorRecord> outputs;
  std::vector<ParamRecord> params;
  std::vector<TensorRecord> paramTensors;  // one per tensor parameter, in order
};

// The record at the start of buffer: its size fits the buffer, is a multiple
// of 8 and at least minimum; its tag is the expected one. Returns the record.
ByteView recordAt(ByteView buffer, uint32_t tag, uint32_t minimum, const char* what);
// A reply buffer prepared by the host: exactly size bytes with this header.
void checkReplyHeader(ByteView reply, uint32_t size, uint32_t tag, const char* what);

uint32_t elementSize(uint32_t dataType);  // 0 for a data type the backend does not accept
uint64_t dataSize(uint32_t dataType, const std::vector<uint32_t>& dims);

// A static tensor carries its data, except the static inputs of an op-config
// record, which travel without it.
TensorRecord decodeTensor(ByteView record, bool staticDataIncluded = true);
// An op record of a graph, whose ops are numbered in order from 0.
OpRecord decodeOp(ByteView buffer, uint32_t expectedId);
GraphRecord decodeGraph(ByteView buffer);
BackendInitRecord decodeBackendInit(ByteView buffer);
OpPackageRecord decodeOpPackage(ByteView buffer);
ContextConfigRecord decodeContextConfig(ByteView buffer);
uint32_t decodeSkelLogLevel(ByteView buffer);
GraphNameRequest decodeGraphNameRequest(ByteView buffer, uint32_t tag);
// One of the two execute lists; tensor ids must be unique.
std::vector<ExecuteTensor> decodeExecuteList(ByteView buffer);
// The execute request: its size is the buffer size; returns its capacity of
// profile op entries. Checks the profile record nested at offset 416.
uint32_t checkExecuteRequest(ByteView request, GraphNameRequest* names);
LoadBinaryRecord decodeLoadBinary(ByteView buffer);
// The 96-byte settings block of a perf-settings or destroy record.
ByteView decodePerfRecord(ByteView buffer, uint32_t tag);
OpConfigRecord decodeOpConfig(ByteView buffer);

}  // namespace ume::dspskel
