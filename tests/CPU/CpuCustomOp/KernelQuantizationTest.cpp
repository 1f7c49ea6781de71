// The quantization prologue the 2-D, depthwise and transposed convolution
// kernels share: what it refuses (with the conditions the kernels report),
// and the per-channel requantization it fills.
#include "CPU/CpuCustomOp/KernelQuantization.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::ConvolutionRequantization;
using tflite::ops::custom::PrepareConvolutionRequantization;

// Output slots for PrepareConvolutionRequantization. The -1 scalars and the one-element vectors
// holding 7 are sentinels: a size of 2 or a value of 0 afterwards shows that prepare wrote the
// slot.
struct Requantization {
  int32_t multiplier = -1;
  int shift = -1;
  int32_t activationMin = -1;
  int32_t activationMax = -1;
  std::vector<int32_t> perChannelMultiplier{7};
  std::vector<int32_t> perChannelShift{7};

  // Hands out pointers to this object's own members, so it must stay alive and in place while
  // prepare fills them. Assigning a fresh Requantization to it keeps those addresses.
  ConvolutionRequantization into() {
    return {&multiplier, &shift, &activationMin, &activationMax, &perChannelMultiplier, &perChannelShift};
  }
};

// uint8 input and output, a [2, 1, 1, 1] filter of the given quantization.
class ConvolutionRequantizationTest : public ::testing::Test {
protected:
  // How the filter is quantized. Only PerChannel gives the filter int8 type; every other kind
  // keeps it uint8.
  enum class FilterQuantization {
    None,
    PerTensor,
    PerChannel,
    UnsignedPerChannel,
    UnsignedTwoZeroPoints,
    ThreeScales,
    AffineWithoutParams
  };

  // Builds input, filter and output on m_host and runs the shared prologue. No tensor value is
  // checked, so all three share m_bytes. The "kernel" and 7 arguments form the "kernel:7" prefix
  // of each expected message, filterName is the name the quantization-type message prints, and the
  // 2 matches the filter's two output channels.
  TfLiteStatus prepare(FilterQuantization kind, const char* filterName = "filter") {
    ume::test::FakeKernelContext& host = m_host;
    const int input = host.addTensor(kTfLiteUInt8, {1, 1, 1, 1}, m_bytes);
    const int filter =
        host.addTensor(kind == FilterQuantization::PerChannel ? kTfLiteInt8 : kTfLiteUInt8, {2, 1, 1, 1}, m_bytes);
    const int output = host.addTensor(kTfLiteUInt8, {1, 1, 1, 2}, m_bytes);
    host.quantize(input, 0.5f, 3);
    host.quantize(output, 0.25f, 10);
    switch (kind) {
      case FilterQuantization::None: break;
      case FilterQuantization::PerTensor: host.quantize(filter, 0.125f, 0); break;
      case FilterQuantization::PerChannel: host.quantizePerChannel(filter, {0.125f, 0.5f}, {0, 0}, 0); break;
      // uint8 weights take one zero point for every channel.
      case FilterQuantization::UnsignedPerChannel: host.quantizePerChannel(filter, {0.125f, 0.5f}, {7, 7}, 0); break;
      case FilterQuantization::UnsignedTwoZeroPoints: host.quantizePerChannel(filter, {0.125f, 0.5f}, {7, 9}, 0); break;
      // Three scales against two output channels, the count the scale-size refusal names.
      case FilterQuantization::ThreeScales: host.quantizePerChannel(filter, {1.0f, 1.0f, 1.0f}, {0, 0, 0}, 0); break;
      // Marks the filter as affine but gives it no parameter block, so the check on the affine
      // pointer is the one that fails.
      case FilterQuantization::AffineWithoutParams:
        host.tensors[filter].quantization = {kTfLiteAffineQuantization, nullptr};
        break;
    }
    return PrepareConvolutionRequantization(
        &host.context, "kernel", 7,
        {&host.tensors[input], &host.tensors[filter], filterName, nullptr, &host.tensors[output]}, kTfLiteActNone, 2,
        m_out.into());
  }

  // The newest message, or an empty string when nothing was reported.
  std::string lastMessage() const { return m_host.messages.empty() ? std::string() : m_host.messages.back(); }

  ume::test::FakeKernelContext m_host;
  uint8_t m_bytes[8] = {};
  Requantization m_out;
};

TEST_F(ConvolutionRequantizationTest, RefusesAFilterWithoutOneScaleOrOnePerChannel) {
  struct Case {
    const char* label;
    FilterQuantization kind;
    const char* filterName;
    const char* message;
  };
  const Case cases[] = {
      {"no quantization", FilterQuantization::None, "weights",
       "kernel:7 weights->quantization.type != kTfLiteAffineQuantization (0 != 1)"},
      {"affine without parameters", FilterQuantization::AffineWithoutParams, "filter",
       "kernel:7 affine_quantization was not true."},
      {"three scales for two channels", FilterQuantization::ThreeScales, "filter",
       "kernel:7 (affine_quantization->scale->size == 1 || affine_quantization->scale->size == channels_out) was "
       "not true."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The host keeps every earlier message, so the list is cleared to make lastMessage belong to
    // this case.
    m_host.messages.clear();
    EXPECT_EQ(prepare(c.kind, c.filterName), kTfLiteError);
    EXPECT_EQ(lastMessage(), c.message);
  }
}

// int8 weights per channel, and uint8 ones of one zero point.
TEST_F(ConvolutionRequantizationTest, FillsOneMultiplierAndShiftPerChannel) {
  for (FilterQuantization kind : {FilterQuantization::PerChannel, FilterQuantization::UnsignedPerChannel}) {
    SCOPED_TRACE(kind == FilterQuantization::PerChannel ? "int8" : "uint8");
    // Restores the sentinels between the two kinds. The members keep their addresses, so the
    // pointers from into() in prepare still reach them.
    m_out = Requantization{};
    ASSERT_EQ(prepare(kind), kTfLiteOk) << lastMessage();
    ASSERT_EQ(m_out.perChannelMultiplier.size(), 2u);
    ASSERT_EQ(m_out.perChannelShift.size(), 2u);
    // 0.5 × 0.125 / 0.25 = 0.25 and 0.5 × 0.5 / 0.25 = 1: the same multiplier,
    // shifts two apart.
    EXPECT_EQ(m_out.perChannelMultiplier[0], m_out.perChannelMultiplier[1]);
    EXPECT_EQ(m_out.perChannelShift[1] - m_out.perChannelShift[0], 2);
    // A uint8 input also gets the per-tensor multiplier (first filter scale)
    // and the clamp of no activation over the whole byte.
    EXPECT_EQ(m_out.multiplier, m_out.perChannelMultiplier[0]);
    // The per-tensor shift is stored with the opposite sign of the per-channel one, so the two
    // agree once one is negated.
    EXPECT_EQ(m_out.shift, -m_out.perChannelShift[0]);
    EXPECT_EQ(m_out.activationMin, 0);
    EXPECT_EQ(m_out.activationMax, 255);
  }
}

// uint8 weights per channel of two zero points: the uint8 products take one.
TEST_F(ConvolutionRequantizationTest, RefusesUint8WeightsOfTwoZeroPoints) {
  // The message prints the differing zero point, 9, before the first one, 7.
  EXPECT_EQ(prepare(FilterQuantization::UnsignedTwoZeroPoints), kTfLiteError);
  EXPECT_NE(lastMessage().find("affine->zero_point->data[i] != affine->zero_point->data[0] (9 != 7)"),
            std::string::npos)
      << lastMessage();
}

// A single filter scale of 0.125 is spread over both channels. Each gets the multiplier and shift
// of 0.5 × 0.125 / 0.25 = 0.25.
TEST_F(ConvolutionRequantizationTest, OneScaleServesEveryChannel) {
  ASSERT_EQ(prepare(FilterQuantization::PerTensor), kTfLiteOk) << lastMessage();
  ASSERT_EQ(m_out.perChannelMultiplier.size(), 2u);
  EXPECT_EQ(m_out.perChannelMultiplier[0], m_out.perChannelMultiplier[1]);
  EXPECT_EQ(m_out.perChannelShift[0], m_out.perChannelShift[1]);
}

}  // namespace
