// On arm64 the NEON variant is the one the kernels run unless a test
// selects another, so the variant tests built beside this one compare the
// NEON tables with the baseline and with their plain loops.
#include <gtest/gtest.h>

#include <vector>

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"

namespace {

using tflite::ops::custom::KernelIsa;

TEST(NeonVariant, IsDetectedAndRunByDefault) {
  ASSERT_TRUE(tflite::ops::custom::kernelIsaSupported(KernelIsa::kNeonFma));
  EXPECT_EQ(tflite::ops::custom::detectedKernelIsa(), KernelIsa::kNeonFma);
  const auto& loops = tflite::ops::custom::hotLoops();
  EXPECT_EQ(loops.isa, KernelIsa::kNeonFma);
  EXPECT_STREQ(loops.name, "neon_fma");
  EXPECT_TRUE(loops.fused);
  const auto& quantized = tflite::ops::custom::quantizedHotLoops();
  EXPECT_EQ(quantized.isa, KernelIsa::kNeonFma);
  EXPECT_STREQ(quantized.name, "neon");
}

TEST(NeonVariant, TestsRunTheBaselineAndNeon) {
  EXPECT_EQ(ume::test::supportedKernelIsas(), (std::vector<KernelIsa>{KernelIsa::kBaseline, KernelIsa::kNeonFma}));
}

TEST(NeonVariant, SelectingTheBaselineSwitchesBothTables) {
  ume::test::DetectedKernelIsaAfterwards restore;
  ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(KernelIsa::kBaseline));
  EXPECT_STREQ(tflite::ops::custom::hotLoops().name, "baseline");
  EXPECT_STREQ(tflite::ops::custom::quantizedHotLoops().name, "baseline");
  EXPECT_FALSE(tflite::ops::custom::selectKernelIsa(KernelIsa::kAvx2Fma));
  EXPECT_FALSE(tflite::ops::custom::selectKernelIsa(KernelIsa::kAvx512));
}

}  // namespace
