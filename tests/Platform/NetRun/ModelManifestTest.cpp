// The manifest reader refuses broken model files with a message that names
// the place, and never reads outside the data file.
#include "Platform/NetRun/models/ModelManifest.hpp"

#include <gtest/gtest.h>

#include "support/TempDirectory.hpp"

namespace ume::models {
namespace {

using test::TempDirectory;

// A graph of one float constant of 2 elements at offset 0 (8 bytes).
std::string manifest(const std::string& tensorExtra = "", const std::string& top = "",
                     const std::string& dataFile = "m.bin", const std::string& shape = "[2]",
                     const std::string& type = "float32", const std::string& opInput = "w") {
  // tensorExtra is appended inside tensor w's object, and top is appended at the top level after
  // data_file. opInput becomes the operation's second input. Tensor w's size stays 8, so changing
  // its shape or type produces a size mismatch.
  return "{\"format\": \"ume-model-manifest\", \"version\": 1, \"model\": \"m\", \"data_file\": \"" + dataFile + "\"" +
         top +
         ", \"graphs\": [{\"name\": \"g\", \"inputs\": [\"x\"], \"outputs\": [\"y\"], \"tensors\": ["
         "{\"name\": \"x\", \"kind\": \"input\", \"data_type\": \"float32\", \"shape\": [1, 2]},"
         "{\"name\": \"w\", \"kind\": \"constant\", \"data_type\": \"" +
         type + "\", \"shape\": " + shape + ", \"offset\": 0, \"size\": 8" + tensorExtra +
         "},"
         "{\"name\": \"y\", \"kind\": \"output\", \"data_type\": \"float32\", \"shape\": [1, 2]}],"
         "\"operations\": [{\"name\": \"add\", \"type\": \"ElementWiseAdd\", \"inputs\": [\"x\", \"" +
         opInput +
         "\"], \"outputs\": [\"y\"], \"params\": [{\"name\": \"stride\", \"tensor\": {\"data_type\": \"uint32\", "
         "\"shape\": [2], \"values\": [1, 2]}}, {\"name\": \"min_value\", \"scalar\": {\"data_type\": \"float32\", "
         "\"value\": 0.5}}]}]}]}";
}

// The data file holds the two floats that w's offset 0 and size 8 point at.
TEST(ModelManifest, ReadsTensorsOperationsAndData) {
  TempDirectory dir;
  const float data[2] = {1.5f, -2.0f};
  dir.write("m.bin", data, sizeof data);
  std::string error;
  auto m = loadModelManifest(
      dir.writeText("m.json", manifest(", \"quantization\": {\"scale\": 0.25, \"zero_point\": 3}")), &error);
  ASSERT_NE(m, nullptr) << error;
  ASSERT_EQ(m->graphs.size(), 1u);
  const ManifestGraph& g = m->graphs[0];
  ASSERT_EQ(g.tensors.size(), 3u);
  const ManifestTensor& w = g.tensors[1];
  EXPECT_EQ(w.kind, TensorKind::Constant);
  EXPECT_EQ(w.dataType, UME_DATATYPE_FLOAT_32);
  // Reads element 1 straight from the loaded data bytes.
  EXPECT_EQ(w.as<float>()[1], -2.0f);
  EXPECT_TRUE(w.quantized);
  EXPECT_EQ(w.scale, 0.25f);
  EXPECT_EQ(w.zeroPoint, 3);
  ASSERT_EQ(g.ops.size(), 1u);
  // Input names are resolved to tensor indices: x is 0 and w is 1, while the output y is 2.
  EXPECT_EQ(g.ops[0].inputs, (std::vector<size_t>{0, 1}));
  ASSERT_NE(g.ops[0].param("stride"), nullptr);
  EXPECT_EQ(g.ops[0].param("stride")->values, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(g.ops[0].param("min_value")->scalar, 0.5);
  EXPECT_EQ(g.outputs, std::vector<size_t>{2});
}

TEST(ModelManifest, ReadsPerAxisQuantization) {
  TempDirectory dir;
  const int8_t data[8] = {1, -2, 3, -4, 5, -6, 7, -8};
  dir.write("m.bin", data, sizeof data);
  std::string error;
  // An sfixed_point_8 shape of [4, 2] is 8 one-byte elements, which matches the fixed size of 8.
  auto m =
      loadModelManifest(dir.writeText("m.json", manifest(", \"quantization\": {\"axis\": 1, \"scales\": [0.5, 0.25], "
                                                         "\"zero_points\": [0, 1]}",
                                                         "", "m.bin", "[4, 2]", "sfixed_point_8")),
                        &error);
  ASSERT_NE(m, nullptr) << error;
  const ManifestTensor& w = m->graphs[0].tensors[1];
  EXPECT_EQ(w.dataType, UME_DATATYPE_SFIXED_POINT_8);
  EXPECT_TRUE(w.quantized);
  EXPECT_TRUE(w.perAxis());
  EXPECT_EQ(w.axis, 1);
  EXPECT_EQ(w.scales, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(w.zeroPoints, (std::vector<int32_t>{0, 1}));
  // Element 5 is [2][1]: channel 1 of axis 1.
  EXPECT_EQ(w.scaleOf(5), 0.25f);
  EXPECT_EQ(w.zeroPointOf(5), 1);
  // Element 4 is [2][0], channel 0 of axis 1, so it takes the first scale, 0.5.
  EXPECT_EQ(w.scaleOf(4), 0.5f);
  EXPECT_EQ(w.as<int8_t>()[5], -6);
}

struct BrokenManifest {
  const char* label;
  std::string json;
  // Number of zero bytes written to m.bin for the case.
  size_t dataBytes;
  const char* message;  // expected within the error
};

// Lets gtest name a failing case by its label instead of dumping the struct.
void PrintTo(const BrokenManifest& c, std::ostream* os) { *os << c.label; }

class ModelManifestErrors : public ::testing::TestWithParam<BrokenManifest> {};

// Each case must return null and put an error containing the expected text into error.
TEST_P(ModelManifestErrors, AreRefusedWithTheirPlace) {
  const BrokenManifest& c = GetParam();
  TempDirectory dir;
  const std::vector<uint8_t> data(c.dataBytes, 0);
  dir.write("m.bin", data.data(), data.size());
  std::string error;
  EXPECT_EQ(loadModelManifest(dir.writeText("m.json", c.json), &error), nullptr);
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

// Among the cases: a 4-byte data file cannot hold bytes 0..8, and shape [3] of float32 needs 12
// bytes instead of 8. A shape of [2] has no axis 1, and axis 0 has two channels but only one scale
// is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelManifestErrors,
    ::testing::Values(
        BrokenManifest{"not_json", "{\"format\": ", 8, "JSON error at byte"},
        BrokenManifest{"data_outside_the_file", manifest(), 4,
                       "/graphs/0/tensors/1: bytes 0..8 lie outside the data file of 4 bytes"},
        BrokenManifest{"size_against_shape", manifest("", "", "m.bin", "[3]"), 16,
                       "/graphs/0/tensors/1: size 8 does not match its shape and type (12 bytes)"},
        BrokenManifest{"unknown_type", manifest("", "", "m.bin", "[2]", "float8"), 8,
                       "/graphs/0/tensors/1/data_type: unknown data type \"float8\""},
        BrokenManifest{"data_file_outside", manifest("", "", "../m.bin"), 8,
                       "/data_file: \"../m.bin\" is not a plain file name"},
        BrokenManifest{"missing_data_file", manifest("", "", "absent.bin"), 8, "cannot read data file"},
        BrokenManifest{"unknown_tensor", manifest("", "", "m.bin", "[2]", "float32", "v"), 8,
                       "/graphs/0/operations/0/inputs: unknown tensor \"v\""},
        BrokenManifest{"big_endian", manifest("", ", \"byte_order\": \"big\""), 8, "/byte_order: only \"little\""},
        BrokenManifest{"zero_dimension", manifest("", "", "m.bin", "[0, 2]"), 8,
                       "/graphs/0/tensors/1/shape/0: dimension out of range"},
        BrokenManifest{"axis_outside_the_shape",
                       manifest(", \"quantization\": {\"axis\": 1, \"scales\": [1], "
                                "\"zero_points\": [0]}"),
                       8, "/graphs/0/tensors/1/quantization/axis: not a dimension of the tensor"},
        BrokenManifest{"scales_against_axis",
                       manifest(", \"quantization\": {\"axis\": 0, \"scales\": [1], "
                                "\"zero_points\": [0]}"),
                       8, "/graphs/0/tensors/1/quantization: 2 scales and zero points expected along axis 0"}),
    [](const auto& info) { return std::string(info.param.label); });

// A manifest that cannot be read is reported with its path, and no place within the file is given.
TEST(ModelManifest, MissingManifest) {
  std::string error;
  EXPECT_EQ(loadModelManifest("/nonexistent/m.json", &error), nullptr);
  EXPECT_EQ(error, "cannot read model manifest /nonexistent/m.json");
}

}  // namespace
}  // namespace ume::models
