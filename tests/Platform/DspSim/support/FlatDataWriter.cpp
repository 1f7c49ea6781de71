/*
 * Builds the byte records that tests send to the skeleton or hand back as replies. Each record
 * starts from RecordBuilder's 8 reserved header bytes and gets its fields appended in order;
 * finish then writes the total length at offset 0 and a tag at offset 4. Larger records embed
 * finished smaller ones verbatim through record(), so a graph record carries whole tensor and op
 * records, each with its own header. executeList also lays out 128-aligned data slots after its
 * tensor records, and executeSlotOffset walks those headers to find a slot again.
 */
#include "Platform/DspSim/support/FlatDataWriter.hpp"

#include <cstring>

namespace ume::dspsim::test {
namespace {

// Rounds up to the next multiple of to, e.g. roundUp(13, 8) = 16 and roundUp(16, 8) = 16; to must
// be nonzero.
size_t roundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

}  // namespace

// Every fixed-size writer copies the value's bytes as the host stores them, through bytes().
RecordBuilder& RecordBuilder::u8(uint8_t value) { return bytes(&value, 1); }
RecordBuilder& RecordBuilder::u32(uint32_t value) { return bytes(&value, 4); }
RecordBuilder& RecordBuilder::u64(uint64_t value) { return bytes(&value, 8); }
RecordBuilder& RecordBuilder::f32(float value) { return bytes(&value, 4); }
// Appends size raw bytes; a size of 0 appends nothing.
RecordBuilder& RecordBuilder::bytes(const void* data, size_t size) {
  const auto* begin = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), begin, begin + size);
  return *this;
}
// The field is always width bytes and its last byte stays 0, so text of width - 1 or more
// characters is cut to width - 1. Example: "copy" in 64 gives 4 text bytes and 60 zeros.
RecordBuilder& RecordBuilder::name(const std::string& text, size_t width) {
  Bytes field(width, 0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), width - 1));
  return bytes(field.data(), width);
}
RecordBuilder& RecordBuilder::zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}
// Alignment counts the 8 header bytes, so offsets are relative to the record start: at size 13
// this appends 3 zeros, and at 16 it appends none.
RecordBuilder& RecordBuilder::pad8() { return zeros(roundUp(bytes_.size(), 8) - bytes_.size()); }
// The nested record goes in whole, with its own size and tag header, so readers can skip it by its
// first word.
RecordBuilder& RecordBuilder::record(const Bytes& nested) { return bytes(nested.data(), nested.size()); }
// The size includes the header itself. The builder keeps its bytes, so a second finish would
// return the same record with a new tag.
Bytes RecordBuilder::finish(uint32_t tag) {
  putU32(bytes_, 0, static_cast<uint32_t>(bytes_.size()));
  putU32(bytes_, 4, tag);
  return bytes_;
}

// No bounds check: offset + 4 (or + 8 for getU64) must lie within bytes.
void putU32(Bytes& bytes, size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
uint32_t getU32(const Bytes& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}
uint64_t getU64(const Bytes& bytes, size_t offset) {
  uint64_t value;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}

// Each float becomes 4 bytes in host representation, so {1.0f, 2.0f} gives 8 bytes.
Bytes floatBytes(const std::vector<float>& values) {
  Bytes bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The low two hex digits of a data type code spell its bit width in decimal (0x232: 32 bits).
uint32_t elementBytes(uint32_t dataType) { return (((dataType >> 4) & 0xF) * 10 + (dataType & 0xF)) / 8; }

// The zero byte after the three options puts dspArch at offset 12, for a 16-byte record.
Bytes backendInitRecord(uint8_t option0, uint8_t option1, uint8_t pdSession, uint32_t dspArch) {
  return RecordBuilder().u8(option0).u8(option1).u8(pdSession).u8(0).u32(dspArch).finish(11);
}

Bytes opPackageRecord(const std::string& path, const std::string& provider, const std::string* target) {
  RecordBuilder record;
  // Target is optional: a null pointer drops its entry, leaving only path and provider.
  for (const std::string* text : {&path, &provider, target}) {
    if (text == nullptr) continue;
    const size_t n = text->size();
    // Each entry is its length word, the string's length with NUL, then the string padded to 8.
    // Example: "abc" has n = 3, so 4 bytes round up to 8 and the entry length is 8 + 8 = 16.
    record.u32(static_cast<uint32_t>(8 + ((n + 8) & ~size_t{7}))).u32(static_cast<uint32_t>(n + 1));
    record.bytes(text->c_str(), n + 1).pad8();
  }
  return record.finish(12);
}

Bytes terminateRecord() { return RecordBuilder().finish(13); }

Bytes logLevelRecord(uint32_t level) { return RecordBuilder().u32(level).u32(0).finish(18); }

Bytes contextConfigRecord(uint32_t contextId, const std::vector<uint32_t>& kindValueSecond) {
  RecordBuilder record;
  // The count is the number of complete triples; the loop below also stops at the last complete
  // triple, so one or two trailing words are dropped.
  record.u32(contextId).u32(static_cast<uint32_t>(kindValueSecond.size() / 3));
  for (size_t i = 0; i + 2 < kindValueSecond.size(); i += 3) {
    // Each entry is 16 bytes: kind, a zero word, value, second value.
    record.u32(kindValueSecond[i]).u32(0).u32(kindValueSecond[i + 1]).u32(kindValueSecond[i + 2]);
  }
  return record.finish(3);
}

Bytes tensorRecord(const TensorSpec& tensor) {
  RecordBuilder record;
  // The id word comes before the type word here; the execute list records below write them the
  // other way round.
  record.u32(tensor.id).u32(tensor.type).u32(0).u32(tensor.dataType).u32(tensor.encodingDefinition);
  record.u32(tensor.quantizationEncoding).u32(static_cast<uint32_t>(tensor.axis));
  record.u32(static_cast<uint32_t>(tensor.pairs.size())).u32(static_cast<uint32_t>(tensor.dims.size()));
  // The data byte count precedes 8 zero bytes; pairs, dims and the data itself follow in that
  // order.
  record.u32(static_cast<uint32_t>(tensor.data.size())).zeros(8);
  for (const Pair& pair : tensor.pairs) record.f32(pair.scale).u32(static_cast<uint32_t>(pair.offset));
  for (uint32_t dim : tensor.dims) record.u32(dim);
  record.bytes(tensor.data.data(), tensor.data.size()).pad8();
  return record.finish(6);
}

Bytes opRecord(const OpSpec& op) {
  RecordBuilder record;
  // The three names sit in fixed 64-byte fields and are truncated as name() does.
  record.u32(op.id).name(op.name, 64).name(op.typeName, 64).name(op.packageName, 64);
  record.u32(static_cast<uint32_t>(op.inputs.size())).u32(static_cast<uint32_t>(op.outputs.size()));
  record.u32(static_cast<uint32_t>(op.params.size()));
  // Tensor ids are widened to 8 bytes each.
  for (uint32_t id : op.inputs) record.u64(id);
  for (uint32_t id : op.outputs) record.u64(id);
  for (const ParamSpec& param : op.params) {
    // Scalar and tensor params both take 16 bytes after the name, so every param entry is 4 + 4 +
    // 64 + 16 = 88 bytes.
    record.u32(param.paramType).u32(0).name(param.name, 64);
    if (param.paramType == 0) {
      record.u32(param.scalarType).u32(0).u64(param.scalarValue);
    } else {
      record.u64(param.tensorId).u64(0);
    }
  }
  return record.finish(8);
}

Bytes graphRecord(const GraphSpec& graph) {
  RecordBuilder record;
  record.name(graph.name, 128).u32(graph.contextId).u32(static_cast<uint32_t>(graph.ops.size()));
  record.u32(static_cast<uint32_t>(graph.tensors.size())).u32(static_cast<uint32_t>(graph.inputs.size()));
  // Config words are grouped in triples as in contextConfigRecord, and incomplete trailing words
  // are dropped.
  record.u32(static_cast<uint32_t>(graph.outputs.size())).u32(static_cast<uint32_t>(graph.configWords.size() / 3));
  for (size_t i = 0; i + 2 < graph.configWords.size(); i += 3) {
    record.u32(graph.configWords[i]).u32(0).u32(graph.configWords[i + 1]).u32(graph.configWords[i + 2]);
  }
  // Tensor records are written before op records, each nested with its own header.
  for (const TensorSpec& tensor : graph.tensors) record.record(tensorRecord(tensor));
  for (const OpSpec& op : graph.ops) record.record(opRecord(op));
  for (uint32_t id : graph.inputs) record.u64(id);
  for (uint32_t id : graph.outputs) record.u64(id);
  return record.finish(5);
}

Bytes profileLevelRecord(uint32_t level) { return RecordBuilder().u32(level).zeros(20).finish(19); }

Bytes finalizeResponse(uint32_t reportingFlag, uint32_t profileLevel) {
  // The error report is 8 + 8 + 256 = 272 bytes; with 8 gap bytes and the 32-byte profile level
  // record, the outer record is 8 + 272 + 8 + 32 = 320.
  const Bytes report = RecordBuilder().u32(reportingFlag).u32(0).zeros(256).finish(17);
  return RecordBuilder().record(report).zeros(8).record(profileLevelRecord(profileLevel)).finish(22);
}

Bytes executeList(const std::vector<TensorSpec>& tensors, const std::vector<Bytes>& data) {
  std::vector<Bytes> records;
  size_t recordBytes = 0;
  std::vector<uint32_t> slotSizes;
  for (const TensorSpec& tensor : tensors) {
    // The slot size is the element size times every dimension, e.g. dataType 0x232 with dims {1,
    // 4} gives 4 * 4 = 16 bytes. It is computed first because each record carries its own size and
    // slot start.
    uint64_t size = elementBytes(tensor.dataType);
    for (uint32_t dim : tensor.dims) size *= dim;
    slotSizes.push_back(static_cast<uint32_t>(size));
  }
  uint32_t slot = 0;
  for (size_t i = 0; i < tensors.size(); ++i) {
    const TensorSpec& tensor = tensors[i];
    RecordBuilder record;
    record.u32(tensor.type).u32(tensor.id).u32(0).u32(tensor.dataType).u32(tensor.encodingDefinition);
    record.u32(tensor.quantizationEncoding).u32(static_cast<uint32_t>(tensor.axis));
    record.u32(static_cast<uint32_t>(tensor.pairs.size())).u32(static_cast<uint32_t>(tensor.dims.size()));
    // The slot word is the slot's offset from the start of the data area and sits at record offset
    // 48, where executeSlotOffset reads it.
    record.u32(slotSizes[i]).u32(slot).u32(0).u32(0).u32(0);
    for (const Pair& pair : tensor.pairs) record.f32(pair.scale).u32(static_cast<uint32_t>(pair.offset));
    for (uint32_t dim : tensor.dims) record.u32(dim);
    records.push_back(record.pad8().finish(7));
    recordBytes += records.back().size();
    // Slots are spaced by their size rounded up to 128, so a 16-byte slot takes 128 bytes.
    slot += static_cast<uint32_t>(roundUp(slotSizes[i], 128));
  }
  // The data area starts at the first multiple of 128 after the 16-byte list head and all records.
  // Example: one f32 [1, 4] tensor gives a 72-byte record, 16 + 72 = 88, and so 128.
  const size_t dataOffset = roundUp(16 + recordBytes, 128);
  RecordBuilder list;
  list.u32(static_cast<uint32_t>(tensors.size())).u32(static_cast<uint32_t>(dataOffset));
  for (const Bytes& record : records) list.record(record);
  // Zero-fills from the end of the last record up to the data offset.
  list.zeros(dataOffset - list.size());
  for (size_t i = 0; i < tensors.size(); ++i) {
    // Slot bytes not covered by data stay 0xEE, and data longer than the slot is cut to the slot
    // size.
    Bytes slotBytes(roundUp(slotSizes[i], 128), 0xEE);
    if (i < data.size()) std::memcpy(slotBytes.data(), data[i].data(), std::min(data[i].size(), slotBytes.size()));
    list.record(slotBytes);
  }
  Bytes bytes = list.finish(9);
  if (tensors.empty()) bytes.resize(128, 0);
  return bytes;
}

// List layout: the tensor count is at offset 8, the data offset at 12, and records from 16. Each
// record's first word is its size, so index steps skip whole records.
size_t executeSlotOffset(const Bytes& list, size_t index) {
  const size_t recordOffset = [&] {
    size_t offset = 16;
    for (size_t i = 0; i < index; ++i) offset += getU32(list, offset);
    return offset;
  }();
  // Data offset plus the record's slot word gives the slot's byte offset within the list.
  return getU32(list, 12) + getU32(list, recordOffset + 48);
}

Bytes executeRequest(const std::string& graphName, uint32_t contextId, uint32_t ops, uint32_t reportingFlag,
                     uint32_t profileLevel) {
  // The capacity is the op count plus 3 and sizes the profile record: it ends up 1104 + 16 *
  // capacity bytes, e.g. 1168 for one op.
  const uint32_t capacity = ops + 3;
  RecordBuilder profile;
  // The capacity word is written as 0 when profiling is off, though the zero space stays sized by
  // capacity.
  profile.u32(profileLevel).u32(profileLevel == 0 ? 0 : capacity).u32(0).zeros(1104 - 20 + 16 * capacity);
  RecordBuilder request;
  // The graph name fills 128 bytes, then four words and 264 zeros, before the nested profile
  // record.
  request.name(graphName, 128).u32(contextId).u32(0).u32(reportingFlag).u32(0).zeros(260 + 4);
  request.record(profile.finish(20));
  return request.finish(9);
}

Bytes graphNameRequest(uint32_t tag, const std::string& graphName, uint32_t contextId) {
  return RecordBuilder().name(graphName, 128).u32(contextId).u32(0).finish(tag);
}

Bytes deinitResponse(uint32_t graphsInContext, uint32_t reportingFlag, uint32_t profileLevel) {
  const Bytes report = RecordBuilder().u32(reportingFlag).u32(0).zeros(256).finish(17);
  const Bytes profile =
      RecordBuilder().u32(profileLevel).u32(0).u32(graphsInContext).u32(0).zeros(8 + 8 * graphsInContext).finish(21);
  return RecordBuilder().record(report).zeros(8).record(profile).finish(23);
}

Bytes binarySizeReply() { return RecordBuilder().u32(0).u32(0).finish(29); }

Bytes binaryReply(uint32_t capacity) {
  RecordBuilder reply;
  // Reserves capacity zero bytes after the two words, padded to 8.
  reply.u32(capacity).u32(0).zeros(capacity).pad8();
  return reply.finish(27);
}

namespace {

void blobSlot(RecordBuilder& blob, uint64_t value) { blob.u64(value); }
void blobString(RecordBuilder& blob, const std::string& text) {
  // The string goes in without its NUL, preceded by its length as 8 bytes and padded to 8.
  blob.u64(text.size()).bytes(text.data(), text.size()).pad8();
}
void blobTensorInfos(RecordBuilder& blob, uint64_t marker, const std::vector<TensorSpec>& tensors) {
  blob.u64(marker).u64(tensors.size());
  for (const TensorSpec& tensor : tensors) {
    // Each tensor entry opens with this marker, then its eight header words, each widened to 8
    // bytes.
    blob.u64(0xbead0033);
    for (uint32_t word :
         {tensor.id, tensor.type, 0u, tensor.dataType, tensor.encodingDefinition, tensor.quantizationEncoding,
          static_cast<uint32_t>(tensor.axis), static_cast<uint32_t>(tensor.pairs.size())}) {
      blobSlot(blob, word);
    }
    for (const Pair& pair : tensor.pairs) {
      uint32_t scaleBits;
      // The scale's float bits are written as an integer word, not converted.
      std::memcpy(&scaleBits, &pair.scale, 4);
      blobSlot(blob, scaleBits);
      blobSlot(blob, static_cast<uint32_t>(pair.offset));
    }
    blob.u64(tensor.dims.size());
    // Dims alone are 4 bytes each; pad8 then realigns before the closing zero word.
    for (uint32_t dim : tensor.dims) blob.u32(dim);
    blob.pad8();
    blobSlot(blob, 0);
  }
}

}  // namespace

Bytes contextBlob(const std::vector<BlobGraphSpec>& graphs) {
  // The blob has no header of its own: build it after a dummy head and strip that.
  RecordBuilder blob;
  blobSlot(blob, 1);
  blobSlot(blob, 0);
  blobSlot(blob, 0);
  // After three slots, the blob writes its graph count between two marker words.
  blob.u64(0x2000c0001ull).u64(0xbead0011).u64(graphs.size()).u64(0xbead0012);
  blobSlot(blob, 100);
  for (const BlobGraphSpec& graph : graphs) {
    blob.u64(0xbead0025).u64(0xbead0024).u64(0);
    blobTensorInfos(blob, 0xbead0031, graph.inputs);
    blobTensorInfos(blob, 0xbead0032, graph.outputs);
    blob.u64(0xbead0023);
    blobString(blob, graph.name);
    blob.u64(0xbead0022).u64(0).u64(0xbead0025).u64(graph.serialized.size());
    // The serialized graph goes in as given, padded to 8.
    blob.bytes(graph.serialized.data(), graph.serialized.size()).pad8();
  }
  Bytes bytes = blob.finish(0);
  // Stripping the 8 header bytes keeps pad8 alignment, since builder offsets and blob offsets
  // differ by 8. The tag 0 written by finish is discarded.
  return Bytes(bytes.begin() + 8, bytes.end());
}

Bytes loadBinaryRecord(uint32_t contextId, uint32_t loadConfigValue, const Bytes& blob) {
  RecordBuilder record;
  // Fields sit between 152-byte zero gaps; the blob itself comes last, nested with its own header.
  record.zeros(152).u32(contextId).u32(1).zeros(152).u32(loadConfigValue).u32(16).zeros(152);
  record.u32(static_cast<uint32_t>(blob.size())).u32(15).zeros(152).record(blob);
  return record.finish(14);
}

Bytes perfRecord(uint32_t tag, const std::vector<uint32_t>& settingsWords) {
  RecordBuilder record;
  // Always writes exactly 24 words: missing settings become 0 and extra ones are ignored, giving a
  // 104-byte record.
  for (size_t i = 0; i < 24; ++i) record.u32(i < settingsWords.size() ? settingsWords[i] : 0);
  return record.finish(tag);
}

Bytes opConfigRecord(const std::string& package, const std::string& type, const std::vector<TensorSpec>& inputs,
                     const std::vector<TensorSpec>& outputs, const std::vector<ParamSpec>& params,
                     const std::vector<TensorSpec>& paramTensors) {
  RecordBuilder record;
  record.name(package, 64).name(type, 64).u32(static_cast<uint32_t>(inputs.size()));
  record.u32(static_cast<uint32_t>(outputs.size())).u32(static_cast<uint32_t>(params.size())).u32(0);
  for (const TensorSpec& tensor : inputs) {
    // Input tensors are copied and written without their data bytes; outputs go in as given.
    TensorSpec withoutData = tensor;
    withoutData.data.clear();
    record.record(tensorRecord(withoutData));
  }
  for (const TensorSpec& tensor : outputs) record.record(tensorRecord(tensor));
  size_t nextTensor = 0;
  for (const ParamSpec& param : params) {
    // Unlike opRecord, the zero word comes after the name here.
    record.u32(param.paramType).name(param.name, 64).u32(0);
    if (param.paramType == 0) {
      record.u32(param.scalarType).u32(0).u64(param.scalarValue);
    } else {
      // Tensor params take paramTensors in order, and at() throws std::out_of_range if there are
      // fewer than the tensor params.
      record.record(tensorRecord(paramTensors.at(nextTensor++)));
    }
  }
  return record.pad8().finish(30);
}

// Uses the same tag as the error reports, with both words 0xCDCDCDCD and no trailing space.
Bytes verdictReport() { return RecordBuilder().u32(0xCDCDCDCD).u32(0xCDCDCDCD).finish(17); }

}  // namespace ume::dspsim::test
