// The context blob: field sizes, the records written and read back, the
// version checks, and a reader that fails cleanly on a bad marker, a short
// blob or a count the blob cannot hold.
#include "DSP/src/BinaryBuffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "DSP/src/ContextBlobWriter.hpp"
#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspTestSupport.hpp"

namespace ume::dsp {
namespace {

using test::LogCapture;

// Builds a tensor record in which only the id, dims and pairs vary; type, data type, encoding
// definition 1 and axis 3 are fixed, so GraphRecordRoundTrip can check those exact values after
// reading back.
BlobTensorInfo tensorInfo(uint32_t id, std::vector<uint32_t> dims, std::vector<ScaleOffsetPair> pairs = {}) {
  BlobTensorInfo info;
  info.id = id;
  info.type = kDspTensorAppWrite;
  info.dataType = 0x408;
  info.encodingDefinition = 1;
  info.axis = 3;
  info.scaleOffsets = std::move(pairs);
  info.dims = std::move(dims);
  return info;
}

// `rfind(start, 0) == 0` is a prefix test: this is true when any captured log line begins with
// start, so the messages may carry more text after it.
bool logged(const std::string& start) {
  for (const std::string& text : LogCapture::texts())
    if (text.rfind(start, 0) == 0) return true;
  return false;
}

// A blob of one graph written over a buffer, with a serialized graph of
// serializedSize bytes of 0xAB.
std::vector<uint8_t> oneGraphBlob(uint64_t serializedSize = 100) {
  const std::vector<BlobTensorInfo> inputs = {tensorInfo(1, {1, 2, 3, 4}, {{0.5f, -3}, {0.25f, 7}})};
  const std::vector<BlobTensorInfo> outputs = {tensorInfo(2, {1, 9})};
  const std::map<uint32_t, std::string> ops = {{0, "conv"}, {4, "relu_1"}};
  // Two passes over the same writes. A measuring buffer has no storage and only counts bytes,
  // which sizes the vector exactly. The writer then fills that vector. The 0xEE fill makes any
  // byte the writer leaves untouched show up later.
  UmeCv2BinaryBuffer measuring(0);
  EXPECT_TRUE(measuring.writeBlobVersion() && measuring.writeBufferVersion() &&
              measuring.writeContextMeta(1, kContextMetaValue));
  EXPECT_TRUE(measuring.writeGraphRecord("g", 0, inputs, outputs, ops, serializedSize, nullptr));
  std::vector<uint8_t> blob(measuring.size(), 0xEE);
  UmeCv2BinaryBuffer writer(blob.size(), blob.data(), 0);
  // writeGraphRecord reserves room for the serialized graph and returns its address here; the
  // caller fills those bytes afterwards (see the memset below).
  uint8_t* reserved = nullptr;
  EXPECT_TRUE(writer.writeBlobVersion() && writer.writeBufferVersion() &&
              writer.writeContextMeta(1, kContextMetaValue));
  EXPECT_TRUE(writer.writeGraphRecord("g", 0, inputs, outputs, ops, serializedSize, &reserved));
  EXPECT_EQ(writer.size(), blob.size()) << "the measuring pass sizes the blob exactly";
  EXPECT_NE(reserved, nullptr);
  // The guard keeps a failed write from turning into a memset through null.
  if (reserved != nullptr) std::memset(reserved, 0xAB, serializedSize);
  return blob;
}

// Stores value as eight little-endian bytes at offset, overwriting one word of the blob in place;
// offset + 8 must lie inside the blob.
void putWord(std::vector<uint8_t>& blob, size_t offset, uint64_t value) {
  for (int i = 0; i < 8; ++i) blob[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(BinaryBufferTest, FieldSizes) {
  // A context without graphs: version 24, buffer version 8, ContextMeta 32.
  DspContext empty({});
  UmeCv2BinaryBuffer measuring(0);
  GraphSizeCache cache;
  // With no graphs, only the head is measured: 24 + 8 + 32 = 64 bytes. No graph sizes are
  // computed, so the cache stays empty.
  ASSERT_EQ(getBufferSize(empty, measuring, cache), 0u);
  EXPECT_EQ(measuring.size(), 64u);
  EXPECT_TRUE(cache.empty());

  // No op names, one input and one output of rank 4 without pairs, a
  // one-character name and 100 serialized bytes: 424 bytes.
  UmeCv2BinaryBuffer record(0);
  ASSERT_TRUE(
      record.writeGraphRecord("g", 0, {tensorInfo(1, {1, 2, 3, 4})}, {tensorInfo(2, {1, 2, 3, 4})}, {}, 100, nullptr));
  EXPECT_EQ(record.size(), 424u);

  // Strings and byte fields take their length rounded up to 8.
  UmeCv2BinaryBuffer text(0);
  ASSERT_TRUE(text.writeString("nine char"));
  // "nine char" has 9 bytes: an 8-byte length word plus 9 rounded up to 16.
  EXPECT_EQ(text.size(), 8u + 16u);
  UmeCv2BinaryBuffer offsetStart(5);
  // Start 5 is rounded up to the next multiple of 8, giving 8.
  EXPECT_EQ(offsetStart.size(), 8u) << "a measuring start is rounded up to 8";
}

TEST(BinaryBufferTest, GraphRecordRoundTrip) {
  const std::vector<uint8_t> blob = oneGraphBlob();
  std::vector<BlobGraphRecord> graphs;
  uint64_t failed = 99;
  ASSERT_EQ(readContextBlob(blob.data(), blob.size(), graphs, &failed), BlobReadStatus::Ok);
  ASSERT_EQ(graphs.size(), 1u);
  const BlobGraphRecord& graph = graphs[0];
  EXPECT_EQ(graph.name, "g");
  EXPECT_EQ(graph.opNames, (std::map<uint32_t, std::string>{{0, "conv"}, {4, "relu_1"}}));
  ASSERT_EQ(graph.inputs.size(), 1u);
  const BlobTensorInfo& in = graph.inputs[0];
  EXPECT_EQ(in.id, 1u);
  EXPECT_EQ(in.type, kDspTensorAppWrite);
  EXPECT_EQ(in.dataType, 0x408u);
  EXPECT_EQ(in.encodingDefinition, 1u);
  EXPECT_EQ(in.axis, 3u);
  ASSERT_EQ(in.scaleOffsets.size(), 2u);
  EXPECT_EQ(in.scaleOffsets[1].scale, 0.25f);
  EXPECT_EQ(in.scaleOffsets[0].offset, -3);
  EXPECT_EQ(in.dims, (std::vector<uint32_t>{1, 2, 3, 4}));
  ASSERT_EQ(graph.outputs.size(), 1u);
  EXPECT_EQ(graph.outputs[0].dims, (std::vector<uint32_t>{1, 9}));
  EXPECT_EQ(graph.serializedSize, 100u);
  ASSERT_NE(graph.serialized, nullptr);
  EXPECT_EQ(graph.serialized[0], 0xAB);
  EXPECT_EQ(graph.serialized[99], 0xAB);
  // The serialized graph is the last field. Its 100 bytes round up to 104, leaving 4 padding bytes
  // at the end. They were 0xEE before writing, so reading 0 proves the writer cleared them.
  EXPECT_EQ(blob[blob.size() - 1], 0) << "padding is cleared";
}

TEST(BinaryBufferTest, VersionChecks) {
  struct Case {
    const char* label;
    uint32_t major, minor, patch;
    uint64_t bufferVersion;
    BlobReadStatus expected;
  };
  // The head holds major, minor and patch words at offsets 0, 8 and 16, and the buffer version at
  // 24. Per the labels, 0x101 passes and 0x2000c0002 is refused, so only the part that ends the
  // value decides.
  const Case cases[] = {
      {"as written", 1, 0, 0, kBlobBufferVersion, BlobReadStatus::Ok},
      {"any buffer version ending in 1", 1, 0, 0, 0x101, BlobReadStatus::Ok},
      {"patch above", 1, 0, 1, kBlobBufferVersion, BlobReadStatus::BlobVersion},
      {"minor differs", 1, 1, 0, kBlobBufferVersion, BlobReadStatus::BlobVersion},
      {"major differs", 2, 0, 0, kBlobBufferVersion, BlobReadStatus::BlobVersion},
      {"buffer version ending in 2", 1, 0, 0, 0x2000c0002, BlobReadStatus::BufferVersion},
  };
  LogCapture log(UME_LOG_LEVEL_INFO);
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = oneGraphBlob();
    putWord(blob, 0, c.major);
    putWord(blob, 8, c.minor);
    putWord(blob, 16, c.patch);
    putWord(blob, 24, c.bufferVersion);
    std::vector<BlobGraphRecord> graphs;
    EXPECT_EQ(readContextBlob(blob.data(), blob.size(), graphs, nullptr), c.expected) << c.label;
  }
  // The "patch above" case logs the expected and the read version before it is refused.
  EXPECT_TRUE(logged("UmeDsp <I> Checking binary blob version. Expect 1.0.0 Read 1.0.1"));
  std::vector<BlobGraphRecord> graphs;
  // Sixteen bytes hold only the major and minor words, so reading patch fails, and this is
  // reported as a blob-version failure.
  const uint8_t shortBlob[16] = {1};
  EXPECT_EQ(readContextBlob(shortBlob, sizeof shortBlob, graphs, nullptr), BlobReadStatus::BlobVersion)
      << "too short for the three version values";
}

TEST(BinaryBufferTest, EveryMarkerOfAGraphRecordIsChecked) {
  const std::vector<uint8_t> blob = oneGraphBlob();
  // Find each marker word of the graph record (after the 64-byte head).
  std::vector<size_t> markers;
  // Scans each 8-aligned word after the 64-byte head. A word is a marker when clearing its low
  // byte leaves 0xbead0000; the low byte tells the marker kinds apart (0xbead0031 is one).
  for (size_t offset = 64; offset + 8 <= blob.size(); offset += 8) {
    uint64_t word = 0;
    std::memcpy(&word, blob.data() + offset, 8);
    if ((word & ~uint64_t{0xFF}) == 0xbead0000) markers.push_back(offset);
  }
  // Nine markers: if the record layout gains or loses one, this count must change with it.
  ASSERT_EQ(markers.size(), 9u) << "begin, op names, two lists, two tensors, name, reserved, serialized graph";
  for (size_t offset : markers) {
    LogCapture log(UME_LOG_LEVEL_ERROR);
    std::vector<uint8_t> bad = blob;
    // The low byte comes first in little-endian order, so flipping bit 0x40 turns the marker into
    // another kind. The reader must then refuse graph 0.
    bad[offset] ^= 0x40;
    std::vector<BlobGraphRecord> graphs;
    uint64_t failed = 99;
    EXPECT_EQ(readContextBlob(bad.data(), bad.size(), graphs, &failed), BlobReadStatus::GraphRecord) << offset;
    EXPECT_EQ(failed, 0u);
    EXPECT_TRUE(logged("UmeDsp <E> Magic check failed. Expecting ")) << offset;
  }
}

TEST(BinaryBufferTest, EveryTruncationFailsWithOverflow) {
  // A serialized size of 13 keeps the blob small and still leaves 3 padding bytes, since 13 rounds
  // up to 16.
  const std::vector<uint8_t> blob = oneGraphBlob(13);
  for (size_t length = 0; length < blob.size(); ++length) {
    LogCapture log(UME_LOG_LEVEL_ERROR);
    // A copy of exactly that many bytes, so that ASan sees any read past it.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(length));
    std::vector<BlobGraphRecord> graphs;
    EXPECT_NE(readContextBlob(cut.data(), cut.size(), graphs, nullptr), BlobReadStatus::Ok) << length;
    // Shorter prefixes fail while reading the head. Only cuts at or after the 64-byte head are
    // required to log the overflow message.
    if (length >= 64) {
      EXPECT_TRUE(logged("UmeDsp <E> BinaryBuffer Overflow occurred with result 1")) << length;
    }
  }
}

TEST(BinaryBufferTest, CountsLargerThanTheBlobAreRefusedBeforeSizing) {
  // Offsets in the one-graph blob: graph begin at 64, op-name count at 80,
  // InputDef count at 80 + 8 + 2 entries (8 + 16 each) ... found by walking.
  const std::vector<uint8_t> blob = oneGraphBlob();
  struct Case {
    const char* label;
    size_t offset;
  };
  // Worked offsets: the op-name count is at 80. Each op entry is an 8-byte key plus a 16-byte
  // string ("conv" and "relu_1" each take length 8 + chars 8), giving 80 + 8 + 48 + 8 = 144 for
  // the input count. The first info is at 152, the pair count at 216, and the rank at 216 + 8 + 32
  // = 256.
  const size_t opCount = 80;
  const size_t inputCount = opCount + 8 + 24 + 24 + 8;  // + marker 0xbead0031
  const size_t firstInfo = inputCount + 8;
  const size_t pairCount = firstInfo + 8 + 7 * 8;
  const size_t rank = pairCount + 8 + 2 * 16;
  const Case cases[] = {
      {"op names", opCount}, {"tensor infos", inputCount}, {"scale-offset pairs", pairCount}, {"rank", rank}};
  for (const Case& c : cases) {
    // Each huge count must be refused as an overflow against the bytes left, rather than used to
    // size a vector.
    for (uint64_t count : {uint64_t{1} << 40, std::numeric_limits<uint64_t>::max(), uint64_t{0xFFFFFFFF}}) {
      LogCapture log(UME_LOG_LEVEL_ERROR);
      std::vector<uint8_t> bad = blob;
      putWord(bad, c.offset, count);
      std::vector<BlobGraphRecord> graphs;
      EXPECT_EQ(readContextBlob(bad.data(), bad.size(), graphs, nullptr), BlobReadStatus::GraphRecord) << c.label;
      EXPECT_TRUE(logged("UmeDsp <E> BinaryBuffer Overflow occurred with result 1")) << c.label;
    }
  }
  // A string or serialized-graph length past the end, and one that would
  // wrap when rounded up to 8.
  for (uint64_t length : {uint64_t{1} << 33, std::numeric_limits<uint64_t>::max() - 3}) {
    std::vector<uint8_t> bad = blob;
    // The serialized graph fills the last 104 bytes (100 rounded up to 8); its length word sits
    // just before them.
    putWord(bad, bad.size() - 104 - 8, length);  // the serialized graph's length word
    std::vector<BlobGraphRecord> graphs;
    EXPECT_EQ(readContextBlob(bad.data(), bad.size(), graphs, nullptr), BlobReadStatus::GraphRecord);
  }
  // More graphs announced than records present.
  std::vector<uint8_t> bad = blob;
  // Offset 40 holds the graph count inside ContextMeta. With 3 announced and one record present,
  // graph 0 reads and graph 1 fails, so failed reports 1.
  putWord(bad, 40, 3);
  std::vector<BlobGraphRecord> graphs;
  uint64_t failed = 0;
  EXPECT_EQ(readContextBlob(bad.data(), bad.size(), graphs, &failed), BlobReadStatus::GraphRecord);
  EXPECT_EQ(failed, 1u);
}

TEST(BinaryBufferTest, WritesStopAtTheBufferEndWithoutMoving) {
  LogCapture log(UME_LOG_LEVEL_ERROR);
  // 20 bytes of storage but a capacity of 16, so bytes 16 to 19 stay as 0x11 sentinels that show
  // any write past the capacity.
  std::vector<uint8_t> storage(20, 0x11);
  UmeCv2BinaryBuffer writer(16, storage.data(), 0);
  EXPECT_TRUE(writer.writeMarker(1));
  // The 8-byte marker plus the 8-byte length word fill all 16 bytes, so the 16 bytes of characters
  // no longer fit.
  EXPECT_FALSE(writer.writeString("nine char")) << "length fits, the bytes do not";
  EXPECT_EQ(writer.size(), 16u) << "the length word was written, the failing field moved nothing";
  EXPECT_FALSE(writer.writeBytes(1, "x"));
  EXPECT_EQ(storage[16], 0x11) << "nothing written past the capacity";
  EXPECT_TRUE(logged("UmeDsp <E> BinaryBuffer Overflow occurred with result 1"));
  UmeCv2BinaryBuffer measuring(0);
  uint64_t word = 0;
  // A measuring buffer has no storage, so reads are refused.
  EXPECT_FALSE(measuring.readWord(&word)) << "a measuring buffer cannot be read";
  // Adding max - 2 to the position, or rounding it up to 8, would wrap, so it must be refused.
  EXPECT_FALSE(measuring.writeBytes(std::numeric_limits<uint64_t>::max() - 2, nullptr)) << "the count cannot wrap";
}

}  // namespace
}  // namespace ume::dsp
