/*
 * Decodes the tagged flat records carried in the run method's buffers into typed records, and
 * reports every size, tag, count or field that is out of bounds or inconsistent through malformed.
 * Each public decoder starts with recordAt, which checks the {size, tag} header and trims the view
 * to the declared size. It then reads fields at fixed offsets through ByteView accessors and
 * checks that the counts it read add up to exactly the record's size. Nested lists such as a
 * graph's tensors and ops are walked with a running offset. decodeGraph decodes tensors before ops
 * so that each op's tensor references can be looked up in tensorPositions, which is already
 * filled.
 */
#include <set>

#include "Platform/DspSkel/FlatDataRecords.hpp"

namespace ume::dspskel {
namespace {

// Adds 7 and clears the low three bits, giving the next multiple of 8: 13 becomes 20 & ~7 = 16,
// and 16 stays 16. Record sizes are padded this way, so expected sizes go through it.
uint64_t roundUp8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

// A list id travels as a u64 holding a zero-extended u32.
uint32_t tensorIdAt(ByteView view, size_t offset, const char* what) {
  // The full 64-bit word is read so that a non-zero upper half is rejected instead of silently
  // truncated.
  const uint64_t id = view.u64(offset, what);
  if (id > UINT32_MAX) malformed("%s %llu is wider than a tensor id", what, static_cast<unsigned long long>(id));
  return static_cast<uint32_t>(id);
}

// Guards a count read from a record before anything is sized by it.
void requireCount(uint64_t count, uint64_t minimumEach, size_t bytesLeft, const char* what) {
  // Multiplies the count by the smallest size one entry can take, so a count read from the wire is
  // bounded by the bytes left before any reserve or loop depends on it; e.g. a count of 10 with a
  // minimum of 24 needs 240 bytes.
  if (count * minimumEach > bytesLeft) {
    malformed("%s count %llu does not fit the %zu bytes left", what, static_cast<unsigned long long>(count), bytesLeft);
  }
}

// Each pair takes 8 bytes: a 4-byte scale, then a 4-byte offset. The bytes are copied with memcpy,
// so pairs at unaligned positions are read correctly, and the single require covers all count
// pairs before the loop reads raw bytes.
std::vector<ScaleOffset> readPairs(ByteView view, size_t offset, uint32_t count) {
  std::vector<ScaleOffset> pairs(count);
  view.require(offset, size_t{8} * count, "scale-offset pairs");
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(&pairs[i].scale, view.data() + offset + 8 * i, 4);
    std::memcpy(&pairs[i].offset, view.data() + offset + 8 * i + 4, 4);
  }
  return pairs;
}

// Dimensions are consecutive u32 words, and each read is bounds-checked by view.u32.
std::vector<uint32_t> readDims(ByteView view, size_t offset, uint32_t rank) {
  std::vector<uint32_t> dims(rank);
  for (uint32_t i = 0; i < rank; ++i) dims[i] = view.u32(offset + 4 * i, "dimension");
  return dims;
}

// The type word sits at 0 in both layouts, but the name starts at 8 in an op's parameter entry and
// at 4 in an op-config parameter head, hence nameOffset.
ParamRecord readParamHead(ByteView entry, size_t nameOffset) {
  ParamRecord param;
  param.paramType = entry.u32(0, "parameter type");
  param.name = entry.name(nameOffset, kOpNameWidth, "parameter name");
  return param;
}

}  // namespace

// The header is followed by the op id at 8, three names at 12, 76 and 140, and the input, output
// and parameter counts at 204, 208 and 212. Ids start at 216. The graph passes each op's index as
// expectedId, so ops must appear in the order 0, 1, 2 and so on.
OpRecord decodeOp(ByteView buffer, uint32_t expectedId) {
  const ByteView record = recordAt(buffer, kTagOp, kOpFixedWords * 8, "op record");
  OpRecord op;
  op.id = record.u32(8, "op id");
  if (op.id != expectedId) malformed("op id %u where %u was expected", op.id, expectedId);
  op.name = record.name(12, kOpNameWidth, "op name");
  op.typeName = record.name(76, kOpNameWidth, "op type name");
  op.packageName = record.name(140, kOpNameWidth, "op package name");
  // The op's own name may be empty; only its type and package names are required.
  if (op.typeName.empty() || op.packageName.empty()) malformed("op %u has an empty type or package name", op.id);
  const uint64_t inputs = record.u32(204, "op input count");
  const uint64_t outputs = record.u32(208, "op output count");
  const uint64_t params = record.u32(212, "op parameter count");
  // The counts are widened to 64 bits so the sum cannot wrap. Each id takes one 8-byte word and
  // each parameter takes kOpParamWords words; e.g. 2 inputs, 1 output and no parameters make
  // (kOpFixedWords + 3) * 8 bytes.
  const uint64_t expected = (kOpFixedWords + inputs + outputs + kOpParamWords * params) * 8;
  if (record.size() != expected) {
    malformed("op record %u is %zu bytes, its counts make %llu", op.id, record.size(),
              static_cast<unsigned long long>(expected));
  }
  size_t offset = 216;
  for (uint64_t i = 0; i < inputs; ++i, offset += 8) op.inputs.push_back(tensorIdAt(record, offset, "op input id"));
  for (uint64_t i = 0; i < outputs; ++i, offset += 8) op.outputs.push_back(tensorIdAt(record, offset, "op output id"));
  // Each parameter entry holds the type at 0, a reserved word at 4 that must be 0, the name at 8
  // and the value at 72. Type 0 copies raw scalar bytes. Type 1 holds a tensor id, which
  // decodeGraph later requires to name a static tensor of the graph.
  for (uint64_t i = 0; i < params; ++i, offset += kOpParamSize) {
    const ByteView entry = record.sub(offset, kOpParamSize, "op parameter");
    ParamRecord param = readParamHead(entry, 8);
    if (entry.u32(4, "parameter padding") != 0)
      malformed("parameter '%s' has a non-zero reserved word", param.name.c_str());
    if (param.paramType == 0) {
      std::memcpy(param.scalar, entry.data() + 72, sizeof(param.scalar));
    } else if (param.paramType == 1) {
      param.tensorId = tensorIdAt(entry, 72, "parameter tensor id");
    } else {
      malformed("parameter '%s' has type %u", param.name.c_str(), param.paramType);
    }
    op.params.push_back(std::move(param));
  }
  return op;
}

// tensorPositions maps an id to its index in tensors. The returned pointer points into the vector,
// so it stays valid only while tensors is not resized.
const TensorRecord* GraphRecord::findTensor(uint32_t id) const {
  const auto it = tensorPositions.find(id);
  return it == tensorPositions.end() ? nullptr : &tensors[it->second];
}

// Every record opens with a u32 size at 0 and a u32 tag at 4. The size must be a multiple of 8, at
// least minimum, and no larger than the buffer. The returned view is cut to the declared size so
// that trailing bytes belong to whatever follows; e.g. a 48-byte tensor record in a 100-byte
// remainder yields a 48-byte view.
ByteView recordAt(ByteView buffer, uint32_t tag, uint32_t minimum, const char* what) {
  const uint32_t size = buffer.u32(0, what);
  const uint32_t actualTag = buffer.u32(4, what);
  if (actualTag != tag) malformed("%s has tag %u, expected %u", what, actualTag, tag);
  if (size % 8 != 0 || size < minimum || size > buffer.size()) {
    malformed("%s size %u is not a multiple of 8 of at least %u within the %zu bytes given", what, size, minimum,
              buffer.size());
  }
  return buffer.sub(0, size, what);
}

// A reply has one fixed size. Both the buffer length and the size in the header must equal it, and
// the tag must match.
void checkReplyHeader(ByteView reply, uint32_t size, uint32_t tag, const char* what) {
  if (reply.size() != size) malformed("%s buffer is %zu bytes, expected %u", what, reply.size(), size);
  const uint32_t actualSize = reply.u32(0, what);
  const uint32_t actualTag = reply.u32(4, what);
  if (actualSize != size || actualTag != tag) {
    malformed("%s header is {%u, %u}, expected {%u, %u}", what, actualSize, actualTag, size, tag);
  }
}

// Maps a data-type code to its byte width. There are four codes of width 1, three of width 2 and
// four of width 4. Any other code gives 0, which decodeTensor rejects and which makes dataSize
// yield 0.
uint32_t elementSize(uint32_t dataType) {
  switch (dataType) {
    case 0x108:
    case 0x308:
    case 0x408:
    case 0x508: return 1;
    case 0x216:
    case 0x316:
    case 0x416: return 2;
    case 0x032:
    case 0x132:
    case 0x232:
    case 0x332: return 4;
    default: return 0;
  }
}

// Multiplies the element width by each dimension and saturates at UINT64_MAX once the product
// passes UINT32_MAX. No u32 byte count can equal that value, so the static-data check fails. Each
// step multiplies a value of at most UINT32_MAX by a u32, so the product never wraps. Example:
// width 2 with dims {3, 4} gives 24.
uint64_t dataSize(uint32_t dataType, const std::vector<uint32_t>& dims) {
  uint64_t size = elementSize(dataType);
  for (uint32_t dim : dims) {
    size *= dim;
    if (size > UINT32_MAX) return UINT64_MAX;
  }
  return size;
}

// The fixed fields run to byte 48. Then come the pairs at 8 bytes each, the dimensions at 4 bytes
// each and the data, padded to 8; e.g. one pair, rank 3 and 6 data bytes need
// roundUp8(kTensorFixedSize + 8 + 12 + 6). When staticDataIncluded is false, as for op-config
// inputs, a static tensor must carry no bytes.
TensorRecord decodeTensor(ByteView buffer, bool staticDataIncluded) {
  const ByteView record = recordAt(buffer, kTagTensor, kTensorFixedSize, "tensor record");
  TensorRecord tensor;
  tensor.id = record.u32(8, "tensor id");
  tensor.type = record.u32(12, "tensor type");
  tensor.dataFormat = record.u32(16, "tensor data format");
  tensor.dataType = record.u32(20, "tensor data type");
  tensor.encodingDefinition = record.u32(24, "tensor encoding definition");
  tensor.quantizationEncoding = record.u32(28, "tensor quantization encoding");
  tensor.axis = static_cast<int32_t>(record.u32(32, "tensor axis"));
  const uint32_t pairs = record.u32(36, "tensor pair count");
  const uint32_t rank = record.u32(40, "tensor rank");
  const uint32_t bytes = record.u32(44, "tensor data size");
  const uint64_t expected = roundUp8(uint64_t{kTensorFixedSize} + 8ull * pairs + 4ull * rank + bytes);
  if (record.size() != expected) {
    malformed("tensor %u record is %zu bytes, its counts make %llu", tensor.id, record.size(),
              static_cast<unsigned long long>(expected));
  }
  // kTensorNull is the highest accepted type. A null tensor returns early and may carry no pairs,
  // dimensions or data.
  if (tensor.type > kTensorNull) malformed("tensor %u has type %u", tensor.id, tensor.type);
  tensor.pairs = readPairs(record, kTensorFixedSize, pairs);
  tensor.dims = readDims(record, kTensorFixedSize + 8ull * pairs, rank);
  if (tensor.type == kTensorNull) {
    if (pairs != 0 || rank != 0 || bytes != 0) malformed("null tensor %u carries pairs, dimensions or data", tensor.id);
    return tensor;
  }
  if (tensor.dataFormat != 0) malformed("tensor %u has data format %u", tensor.id, tensor.dataFormat);
  if (elementSize(tensor.dataType) == 0) malformed("tensor %u has data type 0x%03x", tensor.id, tensor.dataType);
  if (rank == 0) malformed("tensor %u has rank 0", tensor.id);
  // The axis is checked only when the encoding definition and the quantization encoding are both
  // 1. It must then lie in [0, rank).
  if (tensor.encodingDefinition == 1 && tensor.quantizationEncoding == 1 &&
      (tensor.axis < 0 || static_cast<uint32_t>(tensor.axis) >= rank)) {
    malformed("tensor %u quantization axis %d is outside rank %u", tensor.id, tensor.axis, rank);
  }
  if (tensor.type == kTensorStatic && !staticDataIncluded) {
    if (bytes != 0) malformed("static input %u of an op config carries %u data bytes", tensor.id, bytes);
  } else if (tensor.type == kTensorStatic) {
    // The carried bytes must equal the width times the product of the dimensions exactly.
    if (bytes != dataSize(tensor.dataType, tensor.dims)) {
      malformed("static tensor %u carries %u bytes, its dimensions make %llu", tensor.id, bytes,
                static_cast<unsigned long long>(dataSize(tensor.dataType, tensor.dims)));
    }
    // The data follows the pairs and dimensions, which the size check above already placed inside
    // the record.
    const uint8_t* data = record.data() + kTensorFixedSize + 8ull * pairs + 4ull * rank;
    tensor.data.assign(data, data + bytes);
  } else if (bytes != 0) {
    malformed("tensor %u of type %u carries %u data bytes", tensor.id, tensor.type, bytes);
  }
  return tensor;
}

// The header is followed by the name at 8, the context id at 136 and five counts at 140 to 156.
// After them come the config entries, the tensors, the ops, the input ids and the output ids,
// which must end exactly at the record's end.
GraphRecord decodeGraph(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagGraph, kGraphFixedSize, "graph record");
  GraphRecord graph;
  graph.name = record.name(8, kGraphNameWidth, "graph name");
  graph.contextId = record.u32(136, "graph context id");
  const uint32_t ops = record.u32(140, "graph op count");
  const uint32_t tensors = record.u32(144, "graph tensor count");
  const uint32_t inputs = record.u32(148, "graph input count");
  const uint32_t outputs = record.u32(152, "graph output count");
  const uint32_t configs = record.u32(156, "graph config count");
  if (ops == 0) malformed("graph '%s' has no ops", graph.name.c_str());
  // recordAt guaranteed size >= kGraphFixedSize, so this cannot underflow. Each list is checked
  // alone against the whole remainder, which bounds the reserve calls below.
  const size_t left = record.size() - kGraphFixedSize;
  requireCount(configs, kGraphConfigEntrySize, left, "graph config");
  requireCount(tensors, kTensorFixedSize, left, "graph tensor");
  requireCount(ops, kOpFixedWords * 8, left, "graph op");
  requireCount(uint64_t{inputs} + outputs, 8, left, "graph input and output");

  size_t offset = kGraphFixedSize;
  // A config entry is 16 bytes read as kind at 0, a reserved word at 4 that must be 0, a value at
  // 8 and a second value at 12. Only kinds 2, 3 and 5 are accepted here.
  for (uint32_t i = 0; i < configs; ++i, offset += kGraphConfigEntrySize) {
    const GraphConfigEntry entry{record.u32(offset, "config kind"), record.u32(offset + 8, "config value"),
                                 record.u32(offset + 12, "config second value")};
    if (record.u32(offset + 4, "config reserved word") != 0)
      malformed("graph config %u has a non-zero reserved word", i);
    if (entry.kind != 2 && entry.kind != 3 && entry.kind != 5) malformed("graph config %u has kind %u", i, entry.kind);
    graph.configs.push_back(entry);
  }
  graph.tensors.reserve(tensors);
  graph.tensorPositions.reserve(tensors);
  for (uint32_t i = 0; i < tensors; ++i) {
    // The tensor is given the rest of the record, and recordAt inside decodeTensor cuts it to the
    // tensor's own size header.
    TensorRecord tensor = decodeTensor(record.sub(offset, record.size() - offset, "tensor record"));
    // Recomputes the advance from the decoded parts. decodeTensor already required the record size
    // to equal this same rounded formula.
    offset += roundUp8(kTensorFixedSize + 8ull * tensor.pairs.size() + 4ull * tensor.dims.size() + tensor.data.size());
    // The stored value i is the tensor's index in graph.tensors. A failed emplace means a
    // duplicate id.
    if (!graph.tensorPositions.emplace(tensor.id, i).second)
      malformed("tensor %u appears twice in graph '%s'", tensor.id, graph.name.c_str());
    graph.tensors.push_back(std::move(tensor));
  }
  graph.ops.reserve(ops);
  for (uint32_t i = 0; i < ops; ++i) {
    // Passing i as the expected id forces the op ids to run 0 to ops - 1 in order.
    OpRecord op = decodeOp(record.sub(offset, record.size() - offset, "op record"), i);
    // Advances by the declared size, which decodeOp already matched against the op's counts.
    offset += record.u32(offset, "op record size");
    // Every input and output id of the op must name a tensor decoded above.
    for (const auto* list : {&op.inputs, &op.outputs}) {
      for (uint32_t id : *list) {
        if (graph.tensorPositions.count(id) == 0)
          malformed("op '%s' names tensor %u, which the graph does not carry", op.name.c_str(), id);
      }
    }
    for (const ParamRecord& param : op.params) {
      if (param.paramType != 1) continue;
      const TensorRecord* tensor = graph.findTensor(param.tensorId);
      if (tensor == nullptr || tensor->type != kTensorStatic) {
        malformed("parameter '%s' of op '%s' names tensor %u, which is not a static tensor of the graph",
                  param.name.c_str(), op.name.c_str(), param.tensorId);
      }
    }
    graph.ops.push_back(std::move(op));
  }
  // Inputs and outputs are read as one run of ids; e.g. with 2 inputs and 1 output, i = 0 and 1
  // are inputs and i = 2 is the output. An input must be AppWrite or AppReadWrite, and an output
  // must be AppRead or AppReadWrite.
  for (uint32_t i = 0; i < inputs + outputs; ++i, offset += 8) {
    const bool isInput = i < inputs;
    const uint32_t id = tensorIdAt(record, offset, isInput ? "graph input id" : "graph output id");
    const TensorRecord* tensor = graph.findTensor(id);
    const bool fits = tensor != nullptr && (tensor->type == kTensorAppReadWrite ||
                                            tensor->type == (isInput ? kTensorAppWrite : kTensorAppRead));
    if (!fits)
      malformed("graph %s %u is not an application tensor of that direction", isInput ? "input" : "output", id);
    (isInput ? graph.inputs : graph.outputs).push_back(id);
  }
  // Any bytes left after the output ids, or a shortfall, make the record inconsistent.
  if (offset != record.size()) {
    malformed("graph record '%s' is %zu bytes, its parts make %zu", graph.name.c_str(), record.size(), offset);
  }
  return graph;
}

// The size must be exact. The three flag bytes sit at 8, 9 and 10, and the dsp arch is a u32 at
// 12.
BackendInitRecord decodeBackendInit(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagBackendInit, kBackendInitSize, "backend-init record");
  if (record.size() != kBackendInitSize) malformed("backend-init record is %zu bytes", record.size());
  return BackendInitRecord{record.data()[8], record.data()[9], record.data()[10], record.u32(12, "dsp arch")};
}

// After the header come two or three string entries: path, provider and an optional third string,
// whose presence is recorded in the last field. Each entry holds a u32 entry size, a u32 length
// that includes the NUL, and then the text padded to 8; e.g. "abc" has length 4 and entry size 8 +
// 8 = 16.
OpPackageRecord decodeOpPackage(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagOpPackage, 24, "op-package record");
  std::vector<std::string> strings;
  size_t offset = kHeaderSize;
  while (offset < record.size()) {
    if (strings.size() == 3) malformed("op-package record holds more than three strings");
    const uint32_t entrySize = record.u32(offset, "string entry size");
    const uint32_t length = record.u32(offset + 4, "string length");
    // The loop condition keeps offset below record.size(), so the subtraction cannot underflow,
    // and the entry must fit in what is left.
    if (length == 0 || entrySize != 8 + ((length + 7ull) & ~uint64_t{7}) || entrySize > record.size() - offset) {
      malformed("string entry at %zu has size %u for length %u", offset, entrySize, length);
    }
    const char* text = reinterpret_cast<const char*>(record.data() + offset + 8);
    // The last byte is checked first, so strlen runs only when a NUL bounds it inside the entry.
    // Matching strlen rejects embedded NULs.
    if (text[length - 1] != '\0' || std::strlen(text) != length - 1) {
      malformed("string entry at %zu is not %u characters and a NUL", offset, length - 1);
    }
    strings.emplace_back(text);
    offset += entrySize;
  }
  if (strings.size() < 2) malformed("op-package record holds %zu strings", strings.size());
  OpPackageRecord package{strings[0], strings[1], strings.size() == 3 ? strings[2] : "", strings.size() == 3};
  if (package.path.empty() || package.provider.empty()) malformed("op-package path or provider is empty");
  return package;
}

// The context id is at 8 and the count at 12. Entries take 16 bytes each, laid out like graph
// config entries. The count is widened to 64 bits so 16 * count cannot wrap, and the size must be
// exact. Unlike graph configs, only kinds 2 and 3 are accepted.
ContextConfigRecord decodeContextConfig(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagContextConfig, 16, "context-config record");
  ContextConfigRecord config{record.u32(8, "context id"), {}};
  const uint64_t count = record.u32(12, "context config count");
  if (record.size() != 16 + 16 * count)
    malformed("context-config record is %zu bytes for %llu entries", record.size(),
              static_cast<unsigned long long>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const size_t offset = 16 + 16 * i;
    const GraphConfigEntry entry{record.u32(offset, "config kind"), record.u32(offset + 8, "config value"),
                                 record.u32(offset + 12, "config second value")};
    if (record.u32(offset + 4, "config reserved word") != 0 || (entry.kind != 2 && entry.kind != 3)) {
      malformed("context config entry %llu is not a priority or option-value entry",
                static_cast<unsigned long long>(i));
    }
    config.entries.push_back(entry);
  }
  return config;
}

uint32_t decodeSkelLogLevel(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagSkelLogLevel, kSkelLogLevelSize, "log-level record");
  const uint32_t level = record.u32(8, "log level");
  // The record size must be exact, the level must be 1 to 5, and the word after it must be 0.
  if (record.size() != kSkelLogLevelSize || level < 1 || level > 5 || record.u32(12, "log-level padding") != 0) {
    malformed("log-level record asks for level %u", level);
  }
  return level;
}

// The caller supplies the tag, so one decoder serves every request kind that holds just a graph
// name at 8 and a context id at 136.
GraphNameRequest decodeGraphNameRequest(ByteView buffer, uint32_t tag) {
  const ByteView record = recordAt(buffer, tag, kGraphNameRequestSize, "graph request");
  if (record.size() != kGraphNameRequestSize) malformed("graph request is %zu bytes", record.size());
  return GraphNameRequest{record.name(8, kGraphNameWidth, "graph name"), record.u32(136, "context id")};
}

// The header holds the count at 8 and the data offset at 12. The per-tensor records follow, and
// the slot data region begins at the data offset. Slot offsets are relative to that region, while
// slotOffset and pairsOffset are stored relative to the list; e.g. data offset 256, slot 128 and
// slot size 64 give slotOffset 384 and need a list of at least 448 bytes.
std::vector<ExecuteTensor> decodeExecuteList(ByteView buffer) {
  const ByteView list = recordAt(buffer, kTagExecute, kExecuteListFixedSize, "execute tensor list");
  const uint32_t count = list.u32(8, "execute tensor count");
  const uint32_t dataOffset = list.u32(12, "execute data offset");
  if (dataOffset % kExecuteSlotAlignment != 0 || dataOffset < kExecuteListFixedSize || dataOffset > list.size()) {
    malformed("execute data offset %u is not a 128-aligned offset inside the %zu-byte list", dataOffset, list.size());
  }
  requireCount(count, kExecuteTensorFixedSize, dataOffset - kExecuteListFixedSize, "execute tensor");
  std::vector<ExecuteTensor> tensors;
  std::set<uint32_t> ids;
  size_t offset = kExecuteListFixedSize;
  for (uint32_t i = 0; i < count; ++i) {
    // Each record is bounded to end before the data region. offset grows by record sizes that fit
    // in that bound, so dataOffset - offset never goes negative.
    const ByteView record = recordAt(list.sub(offset, dataOffset - offset, "execute tensor record"), kTagExecuteTensor,
                                     kExecuteTensorFixedSize, "execute tensor record");
    ExecuteTensor tensor;
    tensor.type = record.u32(8, "execute tensor type");
    tensor.id = record.u32(12, "execute tensor id");
    tensor.dataType = record.u32(20, "execute tensor data type");
    const uint32_t pairs = record.u32(36, "execute tensor pair count");
    const uint32_t rank = record.u32(40, "execute tensor rank");
    tensor.slotSize = record.u32(44, "execute slot size");
    const uint32_t slot = record.u32(48, "execute slot offset");
    const uint32_t memKind = record.u32(52, "execute memory kind");
    if (record.size() != roundUp8(uint64_t{kExecuteTensorFixedSize} + 8ull * pairs + 4ull * rank)) {
      malformed("execute tensor %u record is %zu bytes for %u pairs and rank %u", tensor.id, record.size(), pairs,
                rank);
    }
    // A std::set collects the ids to catch duplicates across the list.
    if (!ids.insert(tensor.id).second) malformed("execute tensor %u appears twice", tensor.id);
    if (memKind == 1) malformed("execute tensor %u is a registered memory handle", tensor.id);
    // The sum is taken in 64 bits so a large slot or size cannot wrap past the list's end.
    if (slot % kExecuteSlotAlignment != 0 || uint64_t{dataOffset} + slot + tensor.slotSize > list.size()) {
      malformed("slot of execute tensor %u (%u bytes at %u) lies outside the list data", tensor.id, tensor.slotSize,
                slot);
    }
    tensor.pairsOffset = offset + kExecuteTensorFixedSize;
    tensor.pairs = readPairs(record, kExecuteTensorFixedSize, pairs);
    tensor.dims = readDims(record, kExecuteTensorFixedSize + 8ull * pairs, rank);
    tensor.slotOffset = size_t{dataOffset} + slot;
    tensors.push_back(std::move(tensor));
    offset += record.size();
  }
  return tensors;
}

// The request must fill the buffer exactly. It holds the name at 8 and the context id at 136, a
// reporting flag of 0 or 1 and a message flag that must be 0. A profile record then fills the rest
// of the request. The profile's capacity must fit its entries after the profile's fixed part. The
// function fills names and returns the capacity.
uint32_t checkExecuteRequest(ByteView request, GraphNameRequest* names) {
  const ByteView record =
      recordAt(request, kTagExecute, kExecuteProfileOffset + kExecuteProfileFixedSize, "execute request");
  if (record.size() != request.size())
    malformed("execute request is %zu bytes in a %zu-byte buffer", record.size(), request.size());
  names->name = record.name(8, kGraphNameWidth, "graph name");
  names->contextId = record.u32(136, "context id");
  const uint32_t reporting = record.u32(kExecuteReportingFlagOffset, "error-reporting flag");
  if (reporting > 1 || record.u32(kExecuteMessageFlagOffset, "message flag") != 0) {
    malformed("execute request flags are {%u, %u}", reporting, record.u32(kExecuteMessageFlagOffset, "message flag"));
  }
  const ByteView profile = recordAt(record.sub(kExecuteProfileOffset, record.size() - kExecuteProfileOffset, "profile"),
                                    kTagExecuteProfile, kExecuteProfileFixedSize, "execute profile record");
  if (profile.size() != record.size() - kExecuteProfileOffset) {
    malformed("execute profile record is %zu bytes, the request leaves %zu", profile.size(),
              record.size() - kExecuteProfileOffset);
  }
  const uint32_t capacity = profile.u32(12, "profile capacity");
  if (uint64_t{capacity} * kExecuteProfileEntrySize > profile.size() - kExecuteProfileFixedSize) {
    malformed("execute profile capacity %u does not fit its record", capacity);
  }
  return capacity;
}

// A head of kLoadBinaryHeadSize holds the context id at 160, a config value at 320 and the blob
// size at 480, along with fixed words 1, 16 and 15 at 164, 324 and 484. The blob follows and must
// end exactly at the record's end.
LoadBinaryRecord decodeLoadBinary(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagLoadBinary, kLoadBinaryHeadSize, "load-binary record");
  const uint32_t blobSize = record.u32(480, "blob size");
  if (record.u32(164, "load word") != 1 || record.u32(324, "load word") != 16 || record.u32(484, "load word") != 15) {
    malformed("load-binary record lacks its constant words 1, 16, 15");
  }
  if (uint64_t{blobSize} + kLoadBinaryHeadSize != record.size()) {
    malformed("load-binary record is %zu bytes for a %u-byte blob", record.size(), blobSize);
  }
  return LoadBinaryRecord{record.u32(160, "context id"), record.u32(320, "load config value"),
                          record.sub(kLoadBinaryHeadSize, blobSize, "context blob")};
}

namespace {

// Each setting of the block with its valid bit in the flags word; a
// setting whose bit is clear must be 0, as the host starts from a zeroed
// block.
struct PerfField {
  uint32_t offset;
  uint32_t flag;
};
// The offsets are positions within the settings block, and each flag is one bit. The flags word
// itself sits at 92. Offsets 68 and 88 have no entry; decodePerfRecord requires them to be 0.
constexpr PerfField kPerfFields[] = {{4, 0x1},      {8, 0x2},      {12, 0x4},     {16, 0x8},     {20, 0x8000},
                                     {24, 0x10000}, {28, 0x10},    {32, 0x20},    {36, 0x40},    {40, 0x80},
                                     {44, 0x100},   {48, 0x200},   {52, 0x400},   {56, 0x800},   {60, 0x1000},
                                     {64, 0x2000},  {72, 0x20000}, {76, 0x40000}, {80, 0x80000}, {84, 0x100000}};

// Rejects a setting set without its bit (e.g. a non-zero word at 8 while 0x2 is clear), any flag
// bit outside the table, a group of three whose words differ, a KTU timeout outside 100 to 1000000
// when 0x100000 is set, and a zero thread count when 0x20000 is set.
void checkPerfSettings(ByteView settings) {
  const uint32_t flags = settings.u32(92, "performance flags");
  uint32_t known = 0;
  for (const PerfField& field : kPerfFields) {
    known |= field.flag;
    if ((flags & field.flag) == 0 && settings.u32(field.offset, "performance setting") != 0)
      malformed("performance setting at %u is set without its valid bit 0x%x", field.offset, field.flag);
  }
  if ((flags & ~known) != 0) malformed("performance flags 0x%x carry unknown bits", flags & ~known);
  // Options 5, 6 and 7 each set three settings to one value.
  for (uint32_t first : {32u, 44u, 56u}) {
    const uint32_t value = settings.u32(first, "performance setting");
    if (settings.u32(first + 4, "performance setting") != value ||
        settings.u32(first + 8, "performance setting") != value)
      malformed("performance settings at %u differ within their group of three", first);
  }
  if ((flags & 0x100000) != 0) {
    const uint32_t timeout = settings.u32(84, "KTU timeout");
    if (timeout < 100 || timeout > 1000000) malformed("KTU timeout %u is outside 100 to 1000000", timeout);
  }
  if ((flags & 0x20000) != 0 && settings.u32(72, "thread count") == 0) malformed("thread count 0");
}

}  // namespace

// The size must be exact, and the settings block starts at 8. For a destroy record every word from
// 4 onward must be 0, so only the word at 0 may be set; other tags pass the reserved-word and flag
// checks. The settings view is returned.
ByteView decodePerfRecord(ByteView buffer, uint32_t tag) {
  const ByteView record = recordAt(buffer, tag, kPerfRecordSize, "performance record");
  if (record.size() != kPerfRecordSize) malformed("performance record is %zu bytes", record.size());
  const ByteView settings = record.sub(8, kPerfSettingsSize, "performance settings");
  if (tag == kTagDestroyPerfContext) {
    for (size_t offset = 4; offset < kPerfSettingsSize; offset += 4) {
      if (settings.u32(offset, "destroy settings") != 0) malformed("destroy record carries settings at %zu", offset);
    }
  } else if (settings.u32(68, "reserved setting") != 0 || settings.u32(88, "reserved setting") != 0) {
    malformed("performance settings have non-zero reserved words");
  } else {
    checkPerfSettings(settings);
  }
  return settings;
}

// The package name is at 8 and the type name at 72, with counts at 136 to 144. Then come the input
// tensors, the output tensors and the parameters. Each parameter head of kOpConfigParamHead holds
// the type at 0 and the name at 4. For type 0 it is followed by 16 scalar bytes. For type 1 it is
// followed by a full tensor record, kept in paramTensors and linked through tensorId.
OpConfigRecord decodeOpConfig(ByteView buffer) {
  const ByteView record = recordAt(buffer, kTagOpConfig, kOpConfigFixedSize, "op-config record");
  OpConfigRecord config;
  config.packageName = record.name(8, kOpNameWidth, "op package name");
  config.typeName = record.name(72, kOpNameWidth, "op type name");
  const uint32_t inputs = record.u32(136, "op-config input count");
  const uint32_t outputs = record.u32(140, "op-config output count");
  const uint32_t params = record.u32(144, "op-config parameter count");
  const size_t left = record.size() - kOpConfigFixedSize;
  requireCount(uint64_t{inputs} + outputs, kTensorFixedSize, left, "op-config tensor");
  requireCount(params, kOpConfigParamHead, left, "op-config parameter");
  size_t offset = kOpConfigFixedSize;
  // Advances by the tensor's declared size, which decodeTensor already validated.
  auto nextTensor = [&](const char* what, bool staticDataIncluded = true) {
    TensorRecord tensor = decodeTensor(record.sub(offset, record.size() - offset, what), staticDataIncluded);
    offset += record.u32(offset, what);
    return tensor;
  };
  // Inputs are decoded with staticDataIncluded false, so a static input must carry no data bytes.
  for (uint32_t i = 0; i < inputs; ++i) config.inputs.push_back(nextTensor("op-config input", false));
  for (uint32_t i = 0; i < outputs; ++i) config.outputs.push_back(nextTensor("op-config output"));
  for (uint32_t i = 0; i < params; ++i) {
    const ByteView head = record.sub(offset, kOpConfigParamHead, "op-config parameter");
    ParamRecord param = readParamHead(head, 4);
    offset += kOpConfigParamHead;
    if (param.paramType == 0) {
      std::memcpy(param.scalar, record.sub(offset, 16, "scalar value").data(), sizeof(param.scalar));
      offset += 16;
    } else if (param.paramType == 1) {
      config.paramTensors.push_back(nextTensor("op-config tensor parameter"));
      param.tensorId = config.paramTensors.back().id;
    }
    config.params.push_back(std::move(param));
  }
  // The sender rounds the record up to a multiple of 8.
  if (roundUp8(offset) != record.size()) {
    malformed("op-config record is %zu bytes, its parts make %zu", record.size(), offset);
  }
  return config;
}

}  // namespace ume::dspskel
