// The one reader of quantization records: which definitions count for a
// backend, where each encoding keeps its values, and when a per-axis record
// says no more than one pair.
#include "common/QuantizationReading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ume {
namespace {

// Builds a plain scale/offset record; the definition word is cast from uint32_t so cases can pass
// 7, a value past the enum.
Ume_QuantizeParams_t scaleOffset(uint32_t definition, float scale, int32_t offset) {
  Ume_QuantizeParams_t q{};
  q.encodingDefinition = static_cast<Ume_Definition_t>(definition);
  q.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  q.scaleOffsetEncoding = {scale, offset};
  return q;
}

// The bit-width form keeps its scale and offset in bwScaleOffsetEncoding, not scaleOffsetEncoding,
// and is always marked defined.
Ume_QuantizeParams_t bitwidthScaleOffset(uint32_t bitwidth, float scale, int32_t offset) {
  Ume_QuantizeParams_t q{};
  q.encodingDefinition = UME_DEFINITION_DEFINED;
  q.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
  q.bwScaleOffsetEncoding = {bitwidth, scale, offset};
  return q;
}

TEST(QuantizationReadingTest, DefinitionsCountAsTheBackendAppliesThem) {
  struct Case {
    const char* label;
    uint32_t definition;
    RecordDefinitions definitions;
    QuantizationForm form;
  };
  // DefinedOnly counts only DEFINED records, DefinedOrGenerated also counts IMPL_GENERATED, and
  // AsWritten reads the encoding whatever the definition word says, even 7.
  const Case cases[] = {
      {"defined, defined only", UME_DEFINITION_DEFINED, RecordDefinitions::DefinedOnly, QuantizationForm::PerTensor},
      {"generated, defined only", UME_DEFINITION_IMPL_GENERATED, RecordDefinitions::DefinedOnly,
       QuantizationForm::None},
      {"generated, both", UME_DEFINITION_IMPL_GENERATED, RecordDefinitions::DefinedOrGenerated,
       QuantizationForm::PerTensor},
      {"undefined, both", UME_DEFINITION_UNDEFINED, RecordDefinitions::DefinedOrGenerated, QuantizationForm::None},
      {"a word past the enum", 7, RecordDefinitions::DefinedOrGenerated, QuantizationForm::None},
      {"undefined, as written", UME_DEFINITION_UNDEFINED, RecordDefinitions::AsWritten, QuantizationForm::PerTensor},
      {"a word past the enum, as written", 7, RecordDefinitions::AsWritten, QuantizationForm::PerTensor},
  };
  for (const Case& c : cases) {
    const OperandQuantization q = readQuantization(scaleOffset(c.definition, 0.05f, -120), c.definitions);
    EXPECT_EQ(q.form, c.form) << c.label;
    // Scale and offset are checked only when the read gives a per-tensor form.
    if (q.isPerTensor()) {
      EXPECT_EQ(q.scale, 0.05f) << c.label;
      EXPECT_EQ(q.offset, -120) << c.label;
    }
  }
}

TEST(QuantizationReadingTest, BitWidthRecordsReadTheirOwnScaleAndOffset) {
  const OperandQuantization q = readQuantization(bitwidthScaleOffset(8, 0.05f, -120), RecordDefinitions::DefinedOnly);
  ASSERT_TRUE(q.isPerTensor());
  EXPECT_EQ(q.bitwidth, 8u);
  EXPECT_EQ(q.scale, 0.05f);
  EXPECT_EQ(q.offset, -120);
  // A bit-width record and a plain record with the same scale 0.05 and offset -120 must compare as
  // the same value mapping, bitwidth 8 notwithstanding.
  EXPECT_TRUE(sameValueMapping(
      q, readQuantization(scaleOffset(UME_DEFINITION_DEFINED, 0.05f, -120), RecordDefinitions::DefinedOnly)));
}

TEST(QuantizationReadingTest, PerAxisRecordsOfOneValueReadAsPerTensor) {
  struct Case {
    const char* label;
    bool bitwidthForm;
    std::vector<float> scales;
    std::vector<int32_t> offsets;  // empty: null offsets (bit-width form)
    QuantizationForm form;
  };
  // A per-axis record reads as per-tensor only when it has entries and every entry holds one scale
  // and offset; zero entries stay per-axis. Null offsets in the bit-width form count as offset 0.
  const Case cases[] = {
      {"one pair throughout", false, {0.02f, 0.02f, 0.02f}, {-3, -3, -3}, QuantizationForm::PerTensor},
      {"scales differ", false, {0.02f, 0.04f, 0.02f}, {-3, -3, -3}, QuantizationForm::PerAxis},
      {"offsets differ", false, {0.02f, 0.02f, 0.02f}, {-3, -3, 0}, QuantizationForm::PerAxis},
      {"no entries", false, {}, {}, QuantizationForm::PerAxis},
      {"bit width, one pair", true, {0.5f, 0.5f}, {1, 1}, QuantizationForm::PerTensor},
      {"bit width, null offsets", true, {0.5f, 0.25f}, {}, QuantizationForm::PerAxis},
      {"bit width, null offsets, one scale", true, {0.5f, 0.5f}, {}, QuantizationForm::PerTensor},
  };
  for (const Case& c : cases) {
    Ume_QuantizeParams_t record{};
    record.encodingDefinition = UME_DEFINITION_DEFINED;
    std::vector<Ume_ScaleOffset_t> pairs;
    // Local copies whose storage the record points into; they must outlive the readQuantization
    // call below.
    std::vector<float> scales = c.scales;
    std::vector<int32_t> offsets = c.offsets;
    if (c.bitwidthForm) {
      record.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
      // Eight bits, axis 1, one scale per entry, and null offsets when the case gives none.
      record.bwAxisScaleOffsetEncoding = {8, 1, static_cast<uint32_t>(scales.size()), scales.data(),
                                          offsets.empty() ? nullptr : offsets.data()};
    } else {
      // Pairs zip scales with offsets, so in the plain form offsets must be as long as scales.
      for (size_t i = 0; i < scales.size(); ++i) pairs.push_back({scales[i], offsets[i]});
      record.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
      // Zero entries pass a null pointer with count 0, which still reads as per-axis.
      record.axisScaleOffsetEncoding = {1, static_cast<uint32_t>(pairs.size()), pairs.empty() ? nullptr : pairs.data()};
    }
    const OperandQuantization q = readQuantization(record, RecordDefinitions::DefinedOnly);
    EXPECT_EQ(q.form, c.form) << c.label;
    // Plain axis records carry no bit width, so 0 is expected for them.
    EXPECT_EQ(q.bitwidth, c.bitwidthForm ? 8u : 0u) << c.label;
    // Every entry the read reports must match the record's entry at the same index, with offset 0
    // where offsets were null.
    for (uint32_t i = 0; i < q.count(); ++i) {
      EXPECT_EQ(q.scaleAt(i), scales[i]) << c.label;
      EXPECT_EQ(q.offsetAt(i), offsets.empty() ? 0 : offsets[i]) << c.label;
    }
    if (q.isPerAxis()) {
      EXPECT_EQ(q.axis, 1) << c.label;
    }
  }
}

TEST(QuantizationReadingTest, NullScalesWithACountAndUnknownEncodingsReadAsNone) {
  Ume_QuantizeParams_t nullScales{};
  nullScales.encodingDefinition = UME_DEFINITION_DEFINED;
  nullScales.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  // A count of 2 with null scales reads as None, unlike count 0 with null scales, which reads
  // per-axis above.
  nullScales.axisScaleOffsetEncoding = {0, 2, nullptr};
  EXPECT_TRUE(readQuantization(nullScales, RecordDefinitions::DefinedOnly).isNone());
  Ume_QuantizeParams_t unknown = scaleOffset(UME_DEFINITION_DEFINED, 1.0f, 0);
  // An undefined encoding reads as None even when generated definitions would be accepted.
  unknown.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  EXPECT_TRUE(readQuantization(unknown, RecordDefinitions::DefinedOrGenerated).isNone());
}

}  // namespace
}  // namespace ume
