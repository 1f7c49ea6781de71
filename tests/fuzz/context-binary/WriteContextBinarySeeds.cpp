// Writes the context-binary fuzzer's seeds into the directory given: packed
// binaries of both info versions around a blob of two graph records, that
// blob on its own, and a container of the older 12-byte-header form.
#include <cstdio>
#include <string>
#include <vector>

#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/Serializer.hpp"
#include "DSP/src/support/ContextBinarySamples.hpp"

namespace {

using namespace ume::dsp;

// Returns false if the file cannot be opened. Success needs both a complete write and a successful
// close, and the file is closed even after a short write.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// Two graph records with op names, pairs and serialized bytes.
std::vector<uint8_t> twoGraphBlob() {
  BlobTensorInfo in;
  in.id = 1;
  in.type = kDspTensorAppWrite;
  in.dataType = 0x408;
  in.scaleOffsets = {{0.5f, 3}};
  in.dims = {1, 8, 8, 3};
  // The output copies the input record and then changes only its id and type, so both share dims,
  // data type and scale/offset.
  BlobTensorInfo out = in;
  out.id = 2;
  out.type = kDspTensorAppRead;
  const std::map<uint32_t, std::string> ops = {{0, "conv"}, {1, "relu"}};
  const std::vector<uint8_t> serialized = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::vector<BlobGraphRecord> graphs(2);
  graphs[0].name = "a";
  graphs[1].name = "graph_b";
  for (BlobGraphRecord& graph : graphs) {
    graph.inputs = {in};
    graph.outputs = {out};
    graph.opNames = ops;
    graph.serializedSize = serialized.size();
    // The record points into the local `serialized` vector, which lives until the blob is built
    // below.
    graph.serialized = serialized.data();
  }
  return test::blobOf(graphs);
}

// Returns an empty vector if either serializer step fails, and main treats empty as a failure. The
// blob size is stored in the info before the info is set.
std::vector<uint8_t> packed(uint32_t version, const std::vector<uint8_t>& blob) {
  test::SampleInfo sample(version);
  sample.info.contextBinaryInfoV1.contextBlobSize = blob.size();
  Serializer serializer;
  if (serializer.setContextBinaryInfo(sample.info) != 0 ||
      serializer.setContextBlob(blob.data(), blob.size(), true) != 0)
    return {};
  return test::packedBinary(serializer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<uint8_t> blob = twoGraphBlob();
  test::CraftedV1 legacy;
  legacy.legacyContextBlobSize = static_cast<uint32_t>(blob.size());
  // Both count fields of the legacy container are set to 1.
  legacy.numGraphs = legacy.graphVectorLength = 1;
  const std::vector<uint8_t> legacyBinary =
      test::craftContainer([&](flatbuffers::FlatBufferBuilder& b) { return test::wrapV1(b, legacy); }, blob, 1);
  const std::vector<uint8_t> v1 = packed(1, blob);
  const std::vector<uint8_t> v2 = packed(2, blob);
  // Exit codes: 2 for wrong usage, 1 for a failed packing or write, 0 when all four files are
  // written.
  if (v1.empty() || v2.empty()) return 1;
  // The && chain stops at the first failed write, so no later file is written after a failure.
  const bool ok = writeFile(dir + "/binary-v1", v1) && writeFile(dir + "/binary-v2", v2) &&
                  writeFile(dir + "/blob", blob) && writeFile(dir + "/binary-2.1", legacyBinary);
  return ok ? 0 : 1;
}
