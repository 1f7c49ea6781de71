/*
 * Walks a context blob from front to back with one cursor: first the version, then for each graph
 * its op names, its input and output tensor infos, its name, a reserved word and its serialized
 * block, in a fixed order. BlobCursor holds the only state, an offset that every read advances by
 * whole 8-byte words, so each field must be read even when its value is dropped. Only graph names,
 * tensor ids and a view of each serialized block are kept. Any shortfall, wrong marker or
 * oversized count stops the walk with MalformedRecord.
 */
#include "Platform/DspSkel/ContextBlobReader.hpp"

namespace ume::dspskel {
namespace {

constexpr uint64_t kMarkerContextMeta = 0xbead0011;
constexpr uint64_t kMarkerContextValue = 0xbead0012;
constexpr uint64_t kMarkerReserved = 0xbead0022;
constexpr uint64_t kMarkerGraphName = 0xbead0023;
constexpr uint64_t kMarkerOpNames = 0xbead0024;
constexpr uint64_t kMarkerGraph = 0xbead0025;  // graph begin and serialized graph block
constexpr uint64_t kMarkerInputs = 0xbead0031;
constexpr uint64_t kMarkerOutputs = 0xbead0032;
constexpr uint64_t kMarkerTensorInfo = 0xbead0033;
constexpr uint32_t kBlobMajor = 1;
constexpr uint32_t kBlobMinor = 0;
constexpr uint32_t kBlobPatch = 0;
// Smallest tensor info: marker, eight slots, rank, memType.
constexpr uint64_t kMinTensorInfo = 8 * 11;

class BlobCursor {
public:
  explicit BlobCursor(ByteView blob) : blob_(blob) {}

  // Every field takes a whole 8-byte word, even a 32-bit one, and the offset advances only after
  // the read succeeds.
  uint64_t word(const char* what) {
    const uint64_t value = blob_.u64(offset_, what);
    offset_ += 8;
    return value;
  }
  // Keeps the low 32 bits of the word; the upper half is never checked.
  uint32_t slot(const char* what) { return static_cast<uint32_t>(word(what)); }
  void marker(uint64_t expected) {
    const uint64_t value = word("marker");
    if (value != expected) {
      malformed("blob marker 0x%llx where 0x%llx was expected", static_cast<unsigned long long>(value),
                static_cast<unsigned long long>(expected));
    }
  }
  ByteView bytes(uint64_t length, const char* what) {
    if (length > blob_.size() - offset_)
      malformed("%s of %llu bytes passes the blob's end", what, static_cast<unsigned long long>(length));
    const ByteView view = blob_.sub(offset_, length, what);
    // The offset moves past the padding to the next 8-byte boundary, so 5 bytes at offset 16 move
    // it to 24. Near the end that padding can run past the blob, so the offset is clamped to the
    // blob's size, which keeps blob_.size() - offset_ from wrapping below zero.
    offset_ += (length + 7) & ~uint64_t{7};
    if (offset_ > blob_.size()) offset_ = blob_.size();
    return view;
  }
  std::string text(const char* what) {
    const ByteView view = bytes(word(what), what);
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
  }
  uint64_t count(uint64_t minimumEach, const char* what) {
    const uint64_t value = word(what);
    // Dividing the bytes left by the minimum size of one item avoids multiplying a large count.
    // With 200 bytes left and 88 per tensor info, any count above 2 is rejected before a loop
    // runs.
    if (value > (blob_.size() - offset_) / minimumEach) {
      malformed("%s count %llu does not fit the blob", what, static_cast<unsigned long long>(value));
    }
    return value;
  }

private:
  ByteView blob_;
  size_t offset_ = 0;
};

// Keeps only each tensor's id; the other fields are still read so that the cursor lands on the
// next info.
std::vector<uint32_t> readTensorInfos(BlobCursor& cursor, uint64_t listMarker) {
  cursor.marker(listMarker);
  const uint64_t count = cursor.count(kMinTensorInfo, "tensor info");
  std::vector<uint32_t> ids;
  for (uint64_t i = 0; i < count; ++i) {
    cursor.marker(kMarkerTensorInfo);
    ids.push_back(cursor.slot("tensor id"));
    for (int field = 0; field < 6; ++field) cursor.slot("tensor info field");
    const uint32_t pairs = cursor.slot("pair count");
    for (uint32_t p = 0; p < 2 * pairs; ++p) cursor.slot("scale-offset pair");
    // Each dimension takes 4 bytes, so the rank is bounded by the bytes left divided by 4, and the
    // dimensions block is padded to a word.
    const uint64_t rank = cursor.count(4, "rank");
    cursor.bytes(4 * rank, "dimensions");
    cursor.slot("memory type");
  }
  return ids;
}

}  // namespace

std::vector<BlobGraph> readContextBlob(ByteView blob) {
  BlobCursor cursor(blob);
  const uint32_t major = cursor.slot("blob version");
  const uint32_t minor = cursor.slot("blob version");
  const uint32_t patch = cursor.slot("blob version");
  // Major and minor must match exactly, while the patch may be equal or lower; with 0 expected,
  // only 1.0.0 passes.
  if (major != kBlobMajor || minor != kBlobMinor || patch > kBlobPatch) {
    malformed("context blob version %u.%u.%u is not %u.%u.%u", major, minor, patch, kBlobMajor, kBlobMinor, kBlobPatch);
  }
  const uint64_t bufferVersion = cursor.word("buffer version");
  // Only the low byte is checked, so 0x101 passes as well as 1.
  if ((bufferVersion & 0xFF) != 1)
    malformed("context blob buffer version 0x%llx", static_cast<unsigned long long>(bufferVersion));
  cursor.marker(kMarkerContextMeta);
  const uint64_t graphs = cursor.count(8 * 12, "graph");
  cursor.marker(kMarkerContextValue);
  cursor.slot("context value");

  std::vector<BlobGraph> result;
  for (uint64_t g = 0; g < graphs; ++g) {
    BlobGraph graph;
    cursor.marker(kMarkerGraph);
    cursor.marker(kMarkerOpNames);
    const uint64_t names = cursor.count(16, "op name");
    for (uint64_t i = 0; i < names; ++i) {
      cursor.slot("op id");
      cursor.text("op name");
    }
    graph.inputIds = readTensorInfos(cursor, kMarkerInputs);
    graph.outputIds = readTensorInfos(cursor, kMarkerOutputs);
    cursor.marker(kMarkerGraphName);
    graph.name = cursor.text("graph name");
    cursor.marker(kMarkerReserved);
    cursor.word("reserved word");
    cursor.marker(kMarkerGraph);
    // The serialized graph is a view into blob, not a copy, so the blob's memory must outlive the
    // returned graphs.
    graph.serialized = cursor.bytes(cursor.word("serialized graph size"), "serialized graph");
    result.push_back(std::move(graph));
  }
  return result;
}

}  // namespace ume::dspskel
