// Op configs whose quantization records decide what the kernels compute,
// shared by the CPU and DSP backend tests. Each is either refused when its
// node is added or computes the bytes of a plain-loop reference on real
// values:
// - Quantize into an axis record that holds one pair throughout;
// - uint8 comparisons of inputs of any positive scales;
// - scale pairs whose ratio (or product) overflows a float, on every op
//   whose kernel forms one, next to pairs that compute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/OpHarness.hpp"

namespace ume::test {

// An 8-bit record: real = scale * (code - zeroPoint).
struct Quant {
  float scale;
  int32_t zeroPoint;
};

// 8-bit codes (int8 as their bit patterns) of `type` with the record q.
TensorSpec codesTensor(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims,
                       const std::vector<int32_t>& codes, Quant q);
TensorSpec outputOfType(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims, Quant q);
// A real value on an 8-bit record: rounded half away from zero, saturated.
uint8_t onRecord(double real, Quant q, Ume_DataType_t type);
double realOf(int32_t code, Quant q);

struct QuantizationRuleCase {
  std::string label;
  OpCase op;
  // The bytes of output 0; empty when validation must refuse the config.
  std::vector<uint8_t> expected;

  bool refused() const { return expected.empty(); }
};

std::vector<QuantizationRuleCase> oneValueAxisQuantizeCases();
std::vector<QuantizationRuleCase> anyScaleComparisonCases();
std::vector<QuantizationRuleCase> scaleRatioCases();

// Runs every case on a backend's interface table, one execute each: a
// refused case is refused with UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE by
// backendValidateOpConfig and by graphAddNode (or, where `finalizeMayRefuse`,
// by the backend's error at graphFinalize at the latest) and runs no
// execute; any other computes `expected`. Failures name the case's label.
void expectQuantizationRuleCases(const UME_INTERFACE_VER_TYPE* api, const std::vector<QuantizationRuleCase>& cases,
                                 bool finalizeMayRefuse = false);

}  // namespace ume::test
