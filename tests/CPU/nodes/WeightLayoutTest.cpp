// Weights moved into another layout as the node's own copy.
#include "CPU/nodes/WeightLayout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// copyLastDimFirst with 4-byte elements moves the O axis to the front: (kw 1, i 0, o 2), value
// 102, goes from flat index 1*6 + 0*3 + 2 = 8 to 2*4 + 1*2 + 0 = 10.
TEST(WeightLayout, LastDimensionMovesToTheFrontOfACopy) {
  GraphHarness harness;
  // [KH 1, KW 2, I 2, O 3]: element (kw, i, o) = 100 kw + 10 i + o.
  std::vector<float> weights;
  for (int kw = 0; kw < 2; ++kw)
    for (int i = 0; i < 2; ++i)
      for (int o = 0; o < 3; ++o) weights.push_back(100.0f * kw + 10.0f * i + o);
  const std::vector<float> given = weights;
  const uint32_t id = harness.addTensor({"w",
                                         UME_TENSOR_TYPE_STATIC,
                                         UME_DATATYPE_FLOAT_32,
                                         {1, 2, 2, 3},
                                         weights.data(),
                                         static_cast<uint32_t>(weights.size() * 4)});
  const CpuTensor& tensor = *harness.graph->getTensor(id);
  std::vector<uint8_t> out;
  ASSERT_EQ(copyLastDimFirst(tensor, 4, out), UME_SUCCESS);
  // out.size() is in bytes, so dividing by 4 gives 12 floats for the 1x2x2x3 weights.
  std::vector<float> converted(out.size() / 4);
  std::memcpy(converted.data(), out.data(), out.size());
  std::vector<float> expected;  // [O, KH, KW, I]
  for (int o = 0; o < 3; ++o)
    for (int kw = 0; kw < 2; ++kw)
      for (int i = 0; i < 2; ++i) expected.push_back(100.0f * kw + 10.0f * i + o);
  EXPECT_EQ(converted, expected);
  // Only out is written: the tensor's dimensions and data stay as given.
  EXPECT_EQ(std::vector<uint32_t>(tensor.getDimensions(), tensor.getDimensions() + 4),
            (std::vector<uint32_t>{1, 2, 2, 3}));
  EXPECT_EQ(std::memcmp(tensor.getData(), given.data(), given.size() * 4), 0);
}

TEST(WeightLayout, TensorsWithoutDataOrRankAreRefused) {
  GraphHarness harness;
  // The spec gives no data, so there is nothing to copy.
  const uint32_t native = harness.addTensor({"n", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2, 2}});
  std::vector<uint8_t> out = {7};
  EXPECT_EQ(copyLastDimFirst(*harness.graph->getTensor(native), 4, out), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  // A refused call leaves out exactly as it was, not cleared.
  EXPECT_EQ(out, std::vector<uint8_t>{7});
}

}  // namespace
}  // namespace ume::cpu::test
