// The context binary container: what a pack writes and a fresh reader gets
// back, the older containers it still reads, and corrupt input of every
// kind refused with 30001 or 30002 without reading outside the binary.
#include "DSP/src/Serializer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/BinaryInfo.hpp"
#include "DSP/src/support/ContextBinarySamples.hpp"
#include "flatbuffers/flatbuffers.h"

namespace ume::dsp {
namespace {

using test::craftContainer;
using test::CraftedV1;
using test::SampleInfo;
using test::wrapV1;
namespace fbs = ::ume::dsp::ctxbin;

// Packs the info and blob through one Serializer and returns the bytes written. Each step is
// checked with EXPECT rather than ASSERT, so a failed step is reported and the caller still gets
// whatever packedBinary produced. The last check ties the size reported before the copy to the
// number of bytes actually written.
std::vector<uint8_t> pack(Serializer& serializer, const UmeSystemContext_BinaryInfo_t& info,
                          const std::vector<uint8_t>& blob) {
  EXPECT_EQ(serializer.setContextBinaryInfo(info), 0u);
  EXPECT_EQ(serializer.setContextBlob(blob.data(), blob.size(), true), 0u);
  uint64_t size = 0;
  EXPECT_EQ(serializer.getContextBinarySize(&size), 0u);
  const std::vector<uint8_t> binary = test::packedBinary(serializer);
  EXPECT_EQ(binary.size(), size) << "the reported size is what is written";
  return binary;
}

// A packed container of the sample info of the given version. The Serializer that made it goes out
// of scope, so only the returned bytes remain.
std::vector<uint8_t> packSample(uint32_t version) {
  SampleInfo sample(version);
  Serializer serializer;
  return pack(serializer, sample.info, sample.blob);
}

// Compares the tensor fields the container carries. Version and rank are ASSERTed so that a wrong
// version or a rank mismatch stops the check before the dimension arrays are indexed.
void expectTensor(const Ume_Tensor_t& got, const Ume_Tensor_t& want) {
  ASSERT_EQ(got.version, UME_TENSOR_VERSION_1);
  EXPECT_EQ(got.v1.id, want.v1.id);
  EXPECT_STREQ(got.v1.name, want.v1.name);
  EXPECT_EQ(got.v1.type, want.v1.type);
  EXPECT_EQ(got.v1.dataFormat, want.v1.dataFormat);
  EXPECT_EQ(got.v1.dataType, want.v1.dataType);
  EXPECT_EQ(got.v1.quantizeParams.encodingDefinition, want.v1.quantizeParams.encodingDefinition);
  EXPECT_EQ(got.v1.quantizeParams.scaleOffsetEncoding.scale, want.v1.quantizeParams.scaleOffsetEncoding.scale);
  EXPECT_EQ(got.v1.quantizeParams.scaleOffsetEncoding.offset, want.v1.quantizeParams.scaleOffsetEncoding.offset);
  ASSERT_EQ(got.v1.rank, want.v1.rank);
  // Only reached with equal ranks, so both dimension arrays are indexed within the same bound.
  for (uint32_t d = 0; d < got.v1.rank; ++d) EXPECT_EQ(got.v1.dimensions[d], want.v1.dimensions[d]);
  // Not carried by the container.
  EXPECT_EQ(got.v1.quantizeParams.quantizationEncoding, UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
  EXPECT_EQ(got.v1.memType, UME_TENSORMEMTYPE_UNDEFINED);
  EXPECT_EQ(got.v1.clientBuf.data, nullptr);
}

// Checks an info read back against the sample. Several fields are compared with the sample's fixed
// numbers rather than with w, so a change to SampleInfo has to be mirrored here.
void expectInfo(const UmeSystemContext_BinaryInfo_t& got, const SampleInfo& want) {
  ASSERT_EQ(got.version, want.info.version);
  const UmeSystemContext_BinaryInfoV1_t& g = got.contextBinaryInfoV1;
  const UmeSystemContext_BinaryInfoV1_t& w = want.info.contextBinaryInfoV1;
  EXPECT_EQ(g.backendId, 5u);
  EXPECT_STREQ(g.buildId, w.buildId);
  // The reserved string comes back empty, whatever the sample held.
  EXPECT_STREQ(g.reservedString, "");
  EXPECT_EQ(g.coreApiVersion.minor, 12u);
  EXPECT_EQ(g.backendApiVersion.patch, 1u);
  EXPECT_EQ(g.contextBlobVersion.major, 1u);
  // ASSERTed first so that the 3-byte memcmp never runs past a shorter extra blob.
  ASSERT_EQ(g.extraBlobSize, 3u);
  EXPECT_EQ(std::memcmp(g.extraBlob, want.extra.data(), 3), 0);
  // The blob size recorded in the info read back equals the number of blob bytes packed.
  EXPECT_EQ(g.contextBlobSize, want.blob.size());
  ASSERT_EQ(g.numContextTensors, 1u);
  expectTensor(g.contextTensors[0], want.contextTensors[0]);
  ASSERT_EQ(g.numGraphs, 2u);
  // Exactly two graphs, as the ASSERT above guarantees, so both arrays hold index 1.
  for (uint32_t i = 0; i < 2; ++i) {
    const UmeSystemContext_GraphInfoV1_t& gg = g.graphs[i].graphInfoV1;
    const UmeSystemContext_GraphInfoV1_t& wg = w.graphs[i].graphInfoV1;
    EXPECT_EQ(g.graphs[i].version, UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1);
    EXPECT_STREQ(gg.graphName, wg.graphName);
    ASSERT_EQ(gg.numGraphInputs, wg.numGraphInputs);
    for (uint32_t t = 0; t < gg.numGraphInputs; ++t) expectTensor(gg.graphInputs[t], wg.graphInputs[t]);
    ASSERT_EQ(gg.numGraphOutputs, wg.numGraphOutputs);
    for (uint32_t t = 0; t < gg.numGraphOutputs; ++t) expectTensor(gg.graphOutputs[t], wg.graphOutputs[t]);
  }
  // A version-1 info has no platform part, so checking stops here.
  if (got.version != 2) return;
  const UmeDevice_PlatformInfo_t* platform = got.contextBinaryInfoV2.platformInfo;
  ASSERT_NE(platform, nullptr);
  // The second device and its second core stand as samples for the whole nested platform tree.
  ASSERT_EQ(platform->v1.numHwDevices, 2u);
  EXPECT_EQ(platform->v1.hwDevices[1].v1.deviceId, 8u);
  EXPECT_EQ(platform->v1.hwDevices[1].v1.deviceType, 80u);
  ASSERT_EQ(platform->v1.hwDevices[1].v1.numCores, 2u);
  EXPECT_EQ(platform->v1.hwDevices[1].v1.cores[1].v1.coreId, 2u);
  EXPECT_EQ(platform->v1.hwDevices[1].v1.cores[1].v1.coreType, 102u);
  // The core extension pointer reads back null; extension bytes are kept by the Serializer itself,
  // as ExtensionBytesSurviveARepack shows.
  EXPECT_EQ(platform->v1.hwDevices[1].v1.cores[1].v1.coreInfoExtension, nullptr);
}

// Both info versions pack under the same container header and read back, through a second
// Serializer, to the sample's values.
TEST(SerializerTest, RoundTripOfBothInfoVersions) {
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    SampleInfo sample(version);
    Serializer writer;
    const std::vector<uint8_t> binary = pack(writer, sample.info, sample.blob);
    // Four 4-byte big-endian words: major 2, minor 2, patch 0 and a reserved word (HeaderChecks
    // edits bytes 3, 7, 11 and 13 of them). The header is the same whichever info version is
    // packed.
    const uint8_t header[16] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    // Strictly greater: a body must follow the header, and the memcmp must not read past a short
    // binary.
    ASSERT_GT(binary.size(), 16u);
    EXPECT_EQ(std::memcmp(binary.data(), header, 16), 0);

    // A fresh Serializer, so the read cannot lean on anything the writer still holds.
    Serializer reader;
    ASSERT_EQ(reader.deSerialize(binary.data(), binary.size()), 0u);
    const UmeSystemContext_BinaryInfo_t* info = nullptr;
    ASSERT_EQ(reader.getContextBinaryInfo(&info), 0u);
    expectInfo(*info, sample);
    const uint8_t* blob = nullptr;
    uint64_t blobSize = 0;
    ASSERT_EQ(reader.getContextBlob(&blob, &blobSize), 0u);
    ASSERT_EQ(blobSize, sample.blob.size());
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + blobSize), sample.blob);
    // The blob pointer lies inside the caller's binary, so it is only usable while that vector is
    // alive and unchanged.
    EXPECT_GE(blob, binary.data());
    EXPECT_LE(blob + blobSize, binary.data() + binary.size()) << "the blob is used in place";
  }
}

// getContextBinary copies the last pack into a caller's buffer. A buffer one byte short, or a null
// one, is refused, and a Serializer that never packed has nothing to give.
TEST(SerializerTest, PackedBinaryIsCopiedUntilTheNextPack) {
  SampleInfo sample(2);
  Serializer serializer;
  const std::vector<uint8_t> first = pack(serializer, sample.info, sample.blob);
  std::vector<uint8_t> again(first.size());
  uint64_t written = 0;
  ASSERT_EQ(serializer.getContextBinary(again.data(), again.size(), &written), 0u);
  EXPECT_EQ(again, first);
  // Pre-filled with 0x77 so that any partial write before the refusal would show.
  std::vector<uint8_t> small(first.size() - 1, 0x77);
  EXPECT_EQ(serializer.getContextBinary(small.data(), small.size(), &written), kSerializerInvalidArgument);
  EXPECT_EQ(small, std::vector<uint8_t>(first.size() - 1, 0x77)) << "nothing written";
  EXPECT_EQ(serializer.getContextBinary(nullptr, first.size(), &written), kSerializerInvalidArgument);

  // A Serializer with neither info nor blob set.
  Serializer empty;
  uint64_t size = 0;
  EXPECT_EQ(empty.getContextBinarySize(&size), kSerializerNothingToGive);
  EXPECT_EQ(empty.getContextBinary(again.data(), again.size(), &written), kSerializerNothingToGive);
  // A null pointer with a non-zero size, and a real pointer with a size of 0, are both invalid
  // arguments.
  EXPECT_EQ(empty.setContextBlob(nullptr, 4, true), kSerializerInvalidArgument);
  EXPECT_EQ(empty.setContextBlob(sample.blob.data(), 0, true), kSerializerInvalidArgument);
}

// These faults pass setContextBinaryInfo and setContextBlob. They only surface when the size is
// asked for, which is where the pack is attempted.
TEST(SerializerTest, PackRefusals) {
  struct Case {
    const char* label;
    std::function<void(SampleInfo&)> spoil;
    uint64_t blobSize;  // 0: the sample blob's size
    uint32_t expected;
  };
  // The last two cases claim a 2 GiB blob over the sample's small bytes; the pack has to refuse on
  // the claimed sizes alone.
  const Case cases[] = {
      {"a graph without outputs", [](SampleInfo& s) { s.graphs[1].graphInfoV1.numGraphOutputs = 0; }, 0,
       kSerializerPackFailed},
      {"a graph without a name", [](SampleInfo& s) { s.graphs[0].graphInfoV1.graphName = nullptr; }, 0,
       kSerializerPackFailed},
      // The blob's length comes from the info; the bytes given must hold it.
      {"blob shorter than the info says", [](SampleInfo& s) { s.info.contextBinaryInfoV1.contextBlobSize = 201; }, 0,
       kSerializerPackFailed},
      // A binary the FlatBuffers library could not build or verify is
      // refused before anything is read from the (claimed) blob.
      {"blob of 2 GiB", [](SampleInfo& s) { s.info.contextBinaryInfoV1.contextBlobSize = uint64_t{1} << 31; },
       uint64_t{1} << 31, kSerializerPackFailed},
      {"blob just below the limit with the info",
       [](SampleInfo& s) { s.info.contextBinaryInfoV1.contextBlobSize = (uint64_t{1} << 31) - 600; }, uint64_t{1} << 31,
       kSerializerPackFailed},
  };
  // Each case spoils a fresh version-2 sample, so no fault carries over into the next case.
  for (const Case& c : cases) {
    SampleInfo sample(2);
    c.spoil(sample);
    Serializer serializer;
    // ASSERTed to succeed, which shows that the fault is found at pack time and not when the info
    // is set.
    ASSERT_EQ(serializer.setContextBinaryInfo(sample.info), 0u) << c.label;
    // A claimed size larger than the bytes is only ever compared, never read.
    ASSERT_EQ(serializer.setContextBlob(sample.blob.data(), c.blobSize != 0 ? c.blobSize : sample.blob.size(), false),
              0u);
    uint64_t size = 0;
    // The size query runs the pack, so it returns the pack's refusal instead of a size.
    EXPECT_EQ(serializer.getContextBinarySize(&size), c.expected) << c.label;
  }
  // Faults that setContextBinaryInfo catches itself: an undefined info version here, then an
  // undefined graph version and an undefined device version.
  SampleInfo sample(2);
  sample.info.version = UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_UNDEFINED;
  Serializer serializer;
  EXPECT_EQ(serializer.setContextBinaryInfo(sample.info), kSerializerPackFailed);
  // The blob is still accepted after the info was refused.
  ASSERT_EQ(serializer.setContextBlob(sample.blob.data(), sample.blob.size(), true), 0u);
  uint64_t size = 0;
  // With a blob but no info there is nothing to pack, so the refused info left nothing behind.
  EXPECT_EQ(serializer.getContextBinarySize(&size), kSerializerNothingToGive) << "no info held after a failed copy";
  // The same Serializer is reused; each bad record is refused on its own.
  SampleInfo badGraph(2);
  badGraph.graphs[0].version = UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_UNDEFINED;
  EXPECT_EQ(serializer.setContextBinaryInfo(badGraph.info), kSerializerPackFailed);
  SampleInfo badDevice(2);
  badDevice.devices[1].version = UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_UNDEFINED;
  EXPECT_EQ(serializer.setContextBinaryInfo(badDevice.info), kSerializerPackFailed);
}

// Extension bytes read from a container are kept by the Serializer and written again by later
// packs. This holds even when the info record it is given carries null extension pointers.
TEST(SerializerTest, ExtensionBytesSurviveARepack) {
  // A version-2 container with extension bytes, as another writer made it.
  const std::vector<uint8_t> blob(40, 0x42);
  // craftContainer puts the info table built by the lambda, together with the blob, into a
  // container made outside the Serializer.
  const std::vector<uint8_t> binary = craftContainer(
      [&](flatbuffers::FlatBufferBuilder& b) {
        CraftedV1 body;
        body.contextBlobSize = blob.size();
        const auto v1 = body.build(b);
        // Device 9 carries {4, 5} and its core 6 carries {1, 2, 3}; these ids are the keys checked
        // after the read.
        const std::vector<uint8_t> coreExt = {1, 2, 3}, deviceExt = {4, 5};
        std::vector<flatbuffers::Offset<fbs::CoreInfoTable>> cores = {fbs::CreateCoreInfoTable(
            b, fbs::CoreInfoUnion::CoreInfoV1Table, fbs::CreateCoreInfoV1TableDirect(b, 6, 60, &coreExt).Union())};
        std::vector<flatbuffers::Offset<fbs::HwDeviceInfoTable>> devices = {
            fbs::CreateHwDeviceInfoTable(b, fbs::HwDeviceInfoUnion::HwDeviceInfoV1Table,
                                         fbs::CreateHwDeviceInfoV1TableDirect(b, 9, 90, &cores, &deviceExt).Union())};
        const auto platform = fbs::CreatePlatformInfoV1TableDirect(b, &devices);
        const auto v2 =
            fbs::CreateBinaryInfoV2Table(b, v1, fbs::PlatformInfoUnion::PlatformInfoV1Table, platform.Union());
        // A root of version 2 whose union holds the version-2 table, so the platform part is
        // present.
        return fbs::CreateBinaryInfoTable(b, 2, fbs::BinaryInfoUnion::BinaryInfoV2Table, v2.Union());
      },
      blob);
  Serializer serializer;
  // On read, device extensions are keyed by device id and core extensions by
  // coreExtensionKey(device, core). The extension pointers in the info itself stay null.
  ASSERT_EQ(serializer.deSerialize(binary.data(), binary.size()), 0u);
  EXPECT_EQ(serializer.deviceExtensions().at(9), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(serializer.coreExtensions().at(coreExtensionKey(9, 6)), (std::vector<uint8_t>{1, 2, 3}));
  const UmeSystemContext_BinaryInfo_t* info = nullptr;
  ASSERT_EQ(serializer.getContextBinaryInfo(&info), 0u);
  EXPECT_EQ(info->contextBinaryInfoV2.platformInfo->v1.hwDevices[0].v1.deviceInfoExtension, nullptr);

  // The same Serializer given a blob packs the same extension bytes; so does
  // one given another record with the same ids.
  auto repackAndRead = [&](Serializer& source) {
    EXPECT_EQ(source.setContextBlob(blob.data(), blob.size(), true), 0u);
    const std::vector<uint8_t> repacked = test::packedBinary(source);
    Serializer fresh;
    EXPECT_EQ(fresh.deSerialize(repacked.data(), repacked.size()), 0u);
    EXPECT_EQ(fresh.deviceExtensions().at(9), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(fresh.coreExtensions().at(coreExtensionKey(9, 6)), (std::vector<uint8_t>{1, 2, 3}));
  };
  // First repack: with the info that deSerialize produced.
  repackAndRead(serializer);
  // A copy of the read info whose extension pointers are null. The extension bytes still come out,
  // so they are found by device and core ids rather than carried in the record.
  UmeSystemContext_BinaryInfo_t copy;
  ASSERT_TRUE(copyBinaryInfo(copy, *info));
  ASSERT_EQ(serializer.setContextBinaryInfo(copy), 0u);
  // The copy is freed before the repack, so the repack relies on setContextBinaryInfo holding what
  // it needs apart from copy.
  freeBinaryInfo(copy);
  repackAndRead(serializer);
}

// A container with header minor 1 is still read, and its blob length comes from the legacy 32-bit
// field.
TEST(SerializerTest, LegacyContainerIsRead) {
  const std::vector<uint8_t> blob(24, 0x17);
  CraftedV1 body;
  // Two conflicting lengths: the legacy field says 24 and matches the blob, while the 64-bit
  // field's 999 matches nothing.
  body.legacyContextBlobSize = 24;
  body.contextBlobSize = 999;  // ignored by a 2.1 reader
  const std::vector<uint8_t> binary =
      craftContainer([&](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, body); }, blob, 1);
  ASSERT_EQ(binary[7], 1);
  Serializer serializer;
  ASSERT_EQ(serializer.deSerialize(binary.data(), binary.size()), 0u);
  const UmeSystemContext_BinaryInfo_t* info = nullptr;
  ASSERT_EQ(serializer.getContextBinaryInfo(&info), 0u);
  // The info takes its length from the legacy field: 24, not 999.
  EXPECT_EQ(info->contextBinaryInfoV1.contextBlobSize, 24u);
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(serializer.getContextBlob(&data, &size), 0u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), blob);
}

// One byte of a valid packed header is changed at a time. Only the low bytes of the major and
// minor words decide acceptance.
TEST(SerializerTest, HeaderChecks) {
  std::vector<uint8_t> binary = packSample(2);
  struct Case {
    const char* label;
    size_t byte;
    uint8_t value;
    uint32_t expected;
  };
  // Major 3 or 1 and minor 3 are refused. The patch byte, the reserved word and byte 0 (the top
  // byte of the major word) are not compared, so those binaries still read.
  const Case cases[] = {
      {"major 3", 3, 3, kSerializerInvalidArgument}, {"major 1", 3, 1, kSerializerInvalidArgument},
      {"minor 3", 7, 3, kSerializerInvalidArgument}, {"patch not checked", 11, 9, 0},
      {"reserved word not checked", 13, 0xFF, 0},    {"a non-zero high byte of the major word is not checked", 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = binary;
    changed[c.byte] = c.value;
    Serializer serializer;
    EXPECT_EQ(serializer.deSerialize(changed.data(), changed.size()), c.expected) << c.label;
  }
  Serializer serializer;
  EXPECT_EQ(serializer.deSerialize(nullptr, binary.size()), kSerializerInvalidArgument);
  // Exactly 16 bytes (the header alone) is an invalid argument. From 17 to 27 bytes the header
  // passes but the body is refused.
  EXPECT_EQ(serializer.deSerialize(binary.data(), 16), kSerializerInvalidArgument);
  for (uint64_t size = 17; size < 28; ++size) {
    std::vector<uint8_t> cut(binary.begin(), binary.begin() + static_cast<long>(size));
    EXPECT_EQ(Serializer().deSerialize(cut.data(), cut.size()), kSerializerPackFailed) << size;
  }
  // Too large for the FlatBuffers verifier: refused before it looks.
  EXPECT_EQ(Serializer().deSerialize(binary.data(), (uint64_t{1} << 31) + 16), kSerializerPackFailed);
  EXPECT_EQ(Serializer().deSerialize(binary.data(), std::numeric_limits<uint64_t>::max()), kSerializerPackFailed);
}

// Every prefix of a valid binary is refused: up to 16 bytes as an invalid argument, longer ones as
// a failed read. Size 0 hands over an empty vector's data pointer.
TEST(SerializerTest, EveryTruncationIsRefused) {
  const std::vector<uint8_t> binary = packSample(2);
  for (size_t size = 0; size < binary.size(); ++size) {
    std::vector<uint8_t> cut(binary.begin(), binary.begin() + static_cast<long>(size));
    const uint32_t status = Serializer().deSerialize(cut.data(), cut.size());
    EXPECT_EQ(status, size <= 16 ? kSerializerInvalidArgument : kSerializerPackFailed) << size;
  }
}

// Random byte changes after the header must either read or be refused as a failed read, and an
// accepted blob must lie inside the mutated bytes.
TEST(SerializerTest, SeededMutationsAreReadOrRefusedInsideTheBinary) {
  const std::vector<uint8_t> binary = packSample(2);
  // A fixed seed makes all 3000 rounds the same on every run, so a failure can be reproduced by
  // its round number.
  std::mt19937 random(20261214);
  // Positions start at 16, so the header is never changed and the body's checks are what is
  // tested.
  std::uniform_int_distribution<size_t> position(16, binary.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> mutated = binary;
    // Rounds cycle through 1, 2, 3 and 4 changed bytes.
    const int changes = 1 + round % 4;
    for (int i = 0; i < changes; ++i) mutated[position(random)] = static_cast<uint8_t>(value(random));
    Serializer serializer;
    const uint32_t status = serializer.deSerialize(mutated.data(), mutated.size());
    // Any other status, such as an invalid argument, counts as a failure, since the header is
    // intact.
    ASSERT_TRUE(status == 0 || status == kSerializerPackFailed) << round;
    if (status != 0) continue;
    ++accepted;
    const uint8_t* blob = nullptr;
    uint64_t size = 0;
    // When a blob is given, its start and length must fit between the mutated vector's start and
    // end.
    if (serializer.getContextBlob(&blob, &size) == 0) {
      EXPECT_GE(blob, mutated.data());
      EXPECT_LE(size, static_cast<uint64_t>(mutated.data() + mutated.size() - blob));
    }
  }
  // At least one accepted mutation shows the range checks above were actually exercised.
  EXPECT_GT(accepted, 0) << "mutations of padding or values still read";
}

// The place of the blob64 field (relative to the FlatBuffers buffer) in a
// packed sample: the 8-aligned word whose value leads to the blob's length.
size_t blob64FieldOf(const std::vector<uint8_t>& binary, uint64_t lengthPlace) {
  // Steps through 8-aligned words of the FlatBuffers buffer (the bytes after the 16-byte header).
  // An offset counts from its own position, so the word whose value plus its place equals
  // lengthPlace is the blob64 field. For example, a word at 40 holding 56 points to 96. A result
  // of 0 means not found.
  for (size_t field = 0; field + 8 <= binary.size() - 16; field += 8) {
    uint64_t value = 0;
    std::memcpy(&value, binary.data() + 16 + field, 8);
    if (field + value == lengthPlace) return field;
  }
  return 0;
}

TEST(SerializerTest, Blob64OffsetAndLengthOutsideTheBuffer) {
  const std::vector<uint8_t> binary = packSample(2);
  Serializer probe;
  ASSERT_EQ(probe.deSerialize(binary.data(), binary.size()), 0u);
  const uint8_t* blob = nullptr;
  uint64_t blobSize = 0;
  ASSERT_EQ(probe.getContextBlob(&blob, &blobSize), 0u);
  // The blob's place in the buffer, less 8: the code takes the 64-bit length to sit in the 8 bytes
  // just before the blob. For example, a blob at byte 120 of the binary gives 120 - 16 - 8 = 96.
  const uint64_t lengthPlace = static_cast<uint64_t>(blob - binary.data()) - 16 - 8;
  const size_t field = blob64FieldOf(binary, lengthPlace);
  // 0 is the not-found answer (the root offset sits there), so the cases below never write to an
  // unchecked place.
  ASSERT_NE(field, 0u);
  const uint64_t bufferSize = binary.size() - 16;
  struct Case {
    const char* label;
    uint64_t place;
    uint64_t value;
  };
  // The offset cases target: field + bufferSize, past the end; bufferSize - 7, too short for an
  // 8-byte length; field + (max - field + 9), which wraps modulo 2^64 to 8; and 2^63. The length
  // cases claim one byte more than the blob has, and 2^64 - 1.
  const Case cases[] = {
      {"offset past the end", field, bufferSize},
      {"offset to the last 7 bytes", field, bufferSize - field - 7},
      {"offset that wraps", field, std::numeric_limits<uint64_t>::max() - field + 9},
      {"offset of 2^63", field, uint64_t{1} << 63},
      {"length one past the end", lengthPlace, blobSize + 1},
      {"length of 2^64 - 1", lengthPlace, std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = binary;
    // Overwrites the 8-byte word in place; every case changes a single word of an otherwise valid
    // binary.
    std::memcpy(changed.data() + 16 + c.place, &c.value, 8);
    EXPECT_EQ(Serializer().deSerialize(changed.data(), changed.size()), kSerializerPackFailed) << c.label;
  }
  // The root offset must stay inside the buffer.
  for (uint32_t root : {0u, static_cast<uint32_t>(bufferSize), 0x80000000u, 0xFFFFFFF0u}) {
    std::vector<uint8_t> changed = binary;
    std::memcpy(changed.data() + 16, &root, 4);
    EXPECT_EQ(Serializer().deSerialize(changed.data(), changed.size()), kSerializerPackFailed) << root;
  }
}

// Shifts of 1 to 7 bytes start the binary at every misalignment of an 8-byte word. The read still
// succeeds, and the blob still points into the caller's bytes.
TEST(SerializerTest, BinaryAtAnyAddressIsReadFromAnAlignedView) {
  const std::vector<uint8_t> binary = packSample(2);
  for (size_t shift = 1; shift < 8; ++shift) {
    std::vector<uint8_t> storage(binary.size() + shift);
    std::memcpy(storage.data() + shift, binary.data(), binary.size());
    Serializer serializer;
    // Only binary.size() bytes are passed, so the leading shift bytes of storage lie outside what
    // the reader may use.
    ASSERT_EQ(serializer.deSerialize(storage.data() + shift, binary.size()), 0u) << shift;
    const uint8_t* blob = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(serializer.getContextBlob(&blob, &size), 0u);
    EXPECT_GE(blob, storage.data() + shift) << "the blob points into the caller's bytes";
    // A fresh SampleInfo(2) is compared, which relies on the sample blob being the same each time
    // it is built.
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), SampleInfo(2).blob);
  }
}

// Containers built directly with FlatBuffers, valid or with one inconsistency each. A version must
// match its union type, each count must equal its vector's length, and the extra blob size must
// equal its bytes.
TEST(SerializerTest, CraftedContainers) {
  const std::vector<uint8_t> blob(16, 1);
  struct Case {
    const char* label;
    std::function<flatbuffers::Offset<fbs::BinaryInfoTable>(flatbuffers::FlatBufferBuilder&)> info;
    uint32_t expected;
  };
  // Builds a default CraftedV1, applies one change and wraps it as a version-1 info. change is
  // captured by value because the returned lambda runs after v1With has returned.
  auto v1With = [](std::function<void(CraftedV1&)> change) {
    return [change](flatbuffers::FlatBufferBuilder& b) {
      CraftedV1 body;
      change(body);
      return wrapV1(b, body);
    };
  };
  const Case cases[] = {
      {"minimal", v1With([](CraftedV1&) {}), 0},
      {"one graph", v1With([](CraftedV1& v) { v.numGraphs = v.graphVectorLength = 1; }), 0},
      {"unknown info version", [](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, CraftedV1(), 7); },
       kSerializerPackFailed},
      {"no version", [](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, CraftedV1(), 0x7FFFFFFF); },
       kSerializerPackFailed},
      {"version 2 over a version-1 table", [](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, CraftedV1(), 2); },
       kSerializerPackFailed},
      {"version 1 with the version-2 union type",
       [](flatbuffers::FlatBufferBuilder& b) {
         // The version word says 1 but the union holds the version-2 type.
         return wrapV1(b, CraftedV1(), 1, fbs::BinaryInfoUnion::BinaryInfoV2Table);
       },
       kSerializerPackFailed},
      {"version 1 with no union type",
       [](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, CraftedV1(), 1, fbs::BinaryInfoUnion::NONE); },
       kSerializerPackFailed},
      {"version 1 with an unknown union type",
       [](flatbuffers::FlatBufferBuilder& b) {
         // 9 is not a member of the union, so it is cast in.
         return wrapV1(b, CraftedV1(), 1, static_cast<fbs::BinaryInfoUnion>(9));
       },
       kSerializerPackFailed},
      {"no binary info", [](flatbuffers::FlatBufferBuilder&) { return flatbuffers::Offset<fbs::BinaryInfoTable>(); },
       kSerializerPackFailed},
      {"numGraphs above the graphs", v1With([](CraftedV1& v) { v.numGraphs = 2, v.graphVectorLength = 1; }),
       kSerializerPackFailed},
      {"numGraphs below the graphs", v1With([](CraftedV1& v) { v.numGraphs = 1, v.graphVectorLength = 2; }),
       kSerializerPackFailed},
      {"numGraphs of 2^32 - 1", v1With([](CraftedV1& v) { v.numGraphs = 0xFFFFFFFF, v.graphVectorLength = 1; }),
       kSerializerPackFailed},
      {"graph of version 2", v1With([](CraftedV1& v) { v.numGraphs = v.graphVectorLength = 1, v.graphVersion = 2; }),
       kSerializerPackFailed},
      {"graph union without a type",
       v1With([](CraftedV1& v) { v.numGraphs = v.graphVectorLength = 1, v.graphUnion = fbs::GraphInfoUnion::NONE; }),
       kSerializerPackFailed},
      {"graph union of an unknown type", v1With([](CraftedV1& v) {
         // The comma operator sets both fields in one expression, as in the neighbouring cases.
         v.numGraphs = v.graphVectorLength = 1, v.graphUnion = static_cast<fbs::GraphInfoUnion>(5);
       }),
       kSerializerPackFailed},
      {"graph input count above its vector",
       v1With([](CraftedV1& v) { v.numGraphs = v.graphVectorLength = 1, v.graphInputs = 0x40000000; }),
       kSerializerPackFailed},
      {"rank above the dimensions",
       v1With([](CraftedV1& v) { v.numContextTensors = 1, v.tensorRank = 0xFFFFFFFF, v.tensorDims = 2; }),
       kSerializerPackFailed},
      {"rank below the dimensions",
       v1With([](CraftedV1& v) { v.numContextTensors = 1, v.tensorRank = 1, v.tensorDims = 2; }),
       kSerializerPackFailed},
      {"context tensor count above its vector", v1With([](CraftedV1& v) { v.numContextTensors = 70000; }),
       kSerializerPackFailed},
      {"extra blob size above its bytes",
       v1With([](CraftedV1& v) { v.extraBlobSize = 0xFFFFFFF0, v.extraBlobLength = 4; }), kSerializerPackFailed},
      {"extra blob size matching its bytes", v1With([](CraftedV1& v) { v.extraBlobSize = v.extraBlobLength = 4; }), 0},
  };
  // Every case gets the same 16-byte blob, so only the info table differs.
  for (const Case& c : cases) {
    const std::vector<uint8_t> binary = craftContainer(c.info, blob);
    EXPECT_EQ(Serializer().deSerialize(binary.data(), binary.size()), c.expected) << c.label;
  }
}

TEST(SerializerTest, BlobChoiceAndTensorMappings) {
  // The 32-bit blob wins when present and not empty; without either blob
  // the binary is refused; an empty 64-bit blob reads but gives no blob.
  CraftedV1 body;
  // One graph whose tensors carry a data type and a tensor type with no mapping, and an empty
  // name.
  body.numGraphs = body.graphVectorLength = 1;
  body.tensorDataType = 0x999;  // no such data type
  body.tensorType = 9;
  body.graphName = "";
  const std::vector<uint8_t> blob(8, 3);
  std::vector<uint8_t> binary =
      craftContainer([&](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, body); }, blob);
  Serializer serializer;
  ASSERT_EQ(serializer.deSerialize(binary.data(), binary.size()), 0u);
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(serializer.getContextBlob(&data, &size), 0u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), blob);
  const UmeSystemContext_BinaryInfo_t* info = nullptr;
  ASSERT_EQ(serializer.getContextBinaryInfo(&info), 0u);
  const UmeSystemContext_GraphInfoV1_t& graph = info->contextBinaryInfoV1.graphs[0].graphInfoV1;
  EXPECT_EQ(graph.graphName, nullptr) << "an empty graph name reads as null";
  // The unmapped data type 0x999 and tensor type 9 both read back as 0x7FFFFFFF, not as the values
  // written.
  EXPECT_EQ(static_cast<uint32_t>(graph.graphInputs[0].v1.dataType), 0x7FFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(graph.graphInputs[0].v1.type), 0x7FFFFFFFu);
  // The quantize offset reads back as the negative value -2.
  EXPECT_EQ(graph.graphInputs[0].v1.quantizeParams.scaleOffsetEncoding.offset, -2);

  // An empty blob passed to craftContainer with a default body leaves the container without either
  // blob, so it is refused.
  const std::vector<uint8_t> noBlob =
      craftContainer([&](flatbuffers::FlatBufferBuilder& b) { return wrapV1(b, CraftedV1()); }, {});
  EXPECT_EQ(Serializer().deSerialize(noBlob.data(), noBlob.size()), kSerializerPackFailed);

  // A pack of an empty blob (the info says 0 bytes) reads, without a blob.
  SampleInfo sample(1);
  // The info claims 0 blob bytes while a non-empty blob is still handed to setContextBlob. The
  // pack succeeds, and the reader then reports no blob.
  sample.info.contextBinaryInfoV1.contextBlobSize = 0;
  Serializer writer;
  const std::vector<uint8_t> packed = pack(writer, sample.info, sample.blob);
  Serializer reader;
  ASSERT_EQ(reader.deSerialize(packed.data(), packed.size()), 0u);
  EXPECT_EQ(reader.getContextBlob(&data, &size), kSerializerNothingToGive);
}

}  // namespace
}  // namespace ume::dsp
