// The multi-class NMS record on the fake kernel context: prepare refuses
// what would make invoke read an empty pool or copy past a feature tensor.
#include "CPU/CpuCustomOp/MultiClassNms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::MulticlassNmsParams;
using ume::test::KernelRun;

// One prepare variant: the box limit, the box and feature types, the feature output's row width,
// and the report substring.
struct Variant {
  const char* label;
  int32_t maxNumBoxes;
  TfLiteType boxType;
  TfLiteType featureType;
  int featureOutWidth;  // the input feature rows are 3 wide
  const char* message;  // expected in the report; null when prepare passes
};

TEST(MultiClassNms, PrepareRefusesWhatInvokeCouldNotServe) {
  const Variant variants[] = {
      {"served", 2, kTfLiteFloat32, kTfLiteFloat32, 3, nullptr},
      {"int32 features", 2, kTfLiteFloat32, kTfLiteInt32, 3, nullptr},
      {"no boxes to select", 0, kTfLiteFloat32, kTfLiteFloat32, 3, "params->maxNumBoxes > 0"},
      {"8-bit boxes", 2, kTfLiteUInt8, kTfLiteFloat32, 3, "inputBoxes->type"},
      {"1-byte features", 2, kTfLiteFloat32, kTfLiteUInt8, 3, "elementBytes == 4"},
      {"feature rows of another width", 2, kTfLiteFloat32, kTfLiteFloat32, 2, "SizeOfDimension(inFeature, d)"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.label);
    // maxNumBoxes is the last parameter; the others stay fixed across variants.
    MulticlassNmsParams params{0.5f, 0.0f, 0.0f, v.maxNumBoxes};
    KernelRun run(tflite::ops::custom::Register_MULTICLASS_NMS(), &params);
    // One batch of four boxes with four coordinates, two class scores and three feature values
    // each. The storage is float whatever the declared type, which fits the 4-byte types; the
    // uint8 variant is refused before any read.
    std::vector<float> boxes(1 * 4 * 4, 1.0f), scores(1 * 4 * 2, 0.5f), feature(1 * 4 * 3, 0.0f);
    // The output buffers exceed what two boxes need: 8 box floats, 2 scores, 2 classes and 6
    // feature values.
    std::vector<float> outBoxes(64), outScores(16), outFeature(64);
    std::vector<int32_t> outClasses(16), outCounts(1);
    const int b = run.host.addTensor(v.boxType, {1, 4, 4}, boxes.data());
    const int s = run.host.addFloatTensor({1, 4, 2}, scores.data());
    const int f = run.host.addTensor(v.featureType, {1, 4, 3}, feature.data());
    // Every per-box output is shaped by maxNumBoxes, so the zero variant also declares zero-length
    // outputs.
    const int ob = run.host.addFloatTensor({1, v.maxNumBoxes, 4}, outBoxes.data());
    const int os = run.host.addFloatTensor({1, v.maxNumBoxes}, outScores.data());
    const int oc = run.host.addTensor(kTfLiteInt32, {1, v.maxNumBoxes}, outClasses.data());
    const int on = run.host.addTensor(kTfLiteInt32, {1}, outCounts.data());
    // The feature output takes the feature type and featureOutWidth; a width of 2 against the
    // input's 3 must be refused.
    const int of = run.host.addTensor(v.featureType, {1, v.maxNumBoxes, v.featureOutWidth}, outFeature.data());
    run.host.setInputs({b, s, f});
    run.host.setOutputs({ob, os, oc, on, of});
    // A null message means both prepare and invoke must succeed, which holds for int32 features as
    // well as float.
    if (v.message == nullptr) {
      EXPECT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      continue;
    }
    // Every other variant must fail at prepare, with its substring in the report.
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find(v.message), std::string::npos) << run.lastMessage();
  }
}

}  // namespace
