// Host-side writers of the flat-data records, written from the record
// layouts alone, so that tests speak to the skeleton as the DSP backend does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::dspsim::test {

using Bytes = std::vector<uint8_t>;

// Appends little-endian fields; offsets are those of the record layouts.
class RecordBuilder {
public:
  RecordBuilder& u8(uint8_t value);
  RecordBuilder& u32(uint32_t value);
  RecordBuilder& u64(uint64_t value);
  RecordBuilder& f32(float value);
  RecordBuilder& bytes(const void* data, size_t size);
  RecordBuilder& name(const std::string& text, size_t width);  // truncating copy with its NUL
  RecordBuilder& zeros(size_t count);
  RecordBuilder& pad8();
  RecordBuilder& record(const Bytes& nested);
  // Writes the header: total size at 0 and tag at 4.
  Bytes finish(uint32_t tag);
  size_t size() const { return bytes_.size(); }

private:
  Bytes bytes_ = Bytes(8, 0);
};

void putU32(Bytes& bytes, size_t offset, uint32_t value);
uint32_t getU32(const Bytes& bytes, size_t offset);
uint64_t getU64(const Bytes& bytes, size_t offset);

struct Pair {
  float scale;
  int32_t offset;
};

struct TensorSpec {
  uint32_t id = 0;
  uint32_t type = 0;  // 0 native, 1 app-read, 2 app-write, 3 app-readwrite, 4 static, 5 null
  uint32_t dataType = 0x232;
  std::vector<uint32_t> dims{};
  std::vector<Pair> pairs{};
  uint32_t encodingDefinition = 0;
  uint32_t quantizationEncoding = 0;
  int32_t axis = 0;
  Bytes data{};  // static tensors only
};

struct ParamSpec {
  uint32_t paramType = 0;  // 0 scalar, 1 tensor
  std::string name;
  uint32_t scalarType = 0x232;
  uint64_t scalarValue = 0;  // the 8 value bytes
  uint32_t tensorId = 0;
};

struct OpSpec {
  uint32_t id = 0;
  std::string name, typeName, packageName;
  std::vector<uint32_t> inputs, outputs;
  std::vector<ParamSpec> params;
};

struct GraphSpec {
  std::string name;
  uint32_t contextId = 1;
  std::vector<uint32_t> configWords;  // kind, value, second value per entry
  std::vector<TensorSpec> tensors;
  std::vector<OpSpec> ops;
  std::vector<uint32_t> inputs, outputs;
};

Bytes floatBytes(const std::vector<float>& values);
uint32_t elementBytes(uint32_t dataType);

Bytes backendInitRecord(uint8_t option0, uint8_t option1, uint8_t pdSession, uint32_t dspArch);
Bytes opPackageRecord(const std::string& path, const std::string& provider, const std::string* target);
Bytes terminateRecord();
Bytes logLevelRecord(uint32_t level);
Bytes contextConfigRecord(uint32_t contextId, const std::vector<uint32_t>& kindValueSecond);
Bytes tensorRecord(const TensorSpec& tensor);
Bytes opRecord(const OpSpec& op);
Bytes graphRecord(const GraphSpec& graph);
// The 320-byte finalize response with its error report and profile level record.
Bytes finalizeResponse(uint32_t reportingFlag, uint32_t profileLevel);
// One execute list; data[i] fills tensor i's slot (shorter data leaves the rest).
Bytes executeList(const std::vector<TensorSpec>& tensors, const std::vector<Bytes>& data);
size_t executeSlotOffset(const Bytes& list, size_t index);
Bytes executeRequest(const std::string& graphName, uint32_t contextId, uint32_t ops, uint32_t reportingFlag,
                     uint32_t profileLevel);
Bytes graphNameRequest(uint32_t tag, const std::string& graphName, uint32_t contextId);
Bytes deinitResponse(uint32_t graphsInContext, uint32_t reportingFlag, uint32_t profileLevel);
Bytes binarySizeReply();
Bytes binaryReply(uint32_t capacity);
struct BlobGraphSpec {
  std::string name;
  std::vector<TensorSpec> inputs, outputs;
  Bytes serialized;
};
Bytes contextBlob(const std::vector<BlobGraphSpec>& graphs);
Bytes loadBinaryRecord(uint32_t contextId, uint32_t loadConfigValue, const Bytes& blob);
Bytes profileLevelRecord(uint32_t level);
Bytes perfRecord(uint32_t tag, const std::vector<uint32_t>& settingsWords);
Bytes opConfigRecord(const std::string& package, const std::string& type, const std::vector<TensorSpec>& inputs,
                     const std::vector<TensorSpec>& outputs, const std::vector<ParamSpec>& params,
                     const std::vector<TensorSpec>& paramTensors);
Bytes verdictReport();

}  // namespace ume::dspsim::test
