// Well-formed configs of the element-wise and activation op types. Tensor
// ids follow the order of addition: inputs 1.., then the output.
#pragma once

#include <string>

#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::test {

// One input, one output of the same type and shape.
inline OpConfigBuilder unaryConfig(const std::string& type, Ume_DataType_t dataType = F32,
                                   std::vector<uint32_t> dims = {2, 3}) {
  // The input gets id 1 and the output id 2, with equal type and dims. Defaults are float32 [2,
  // 3].
  OpConfigBuilder builder(type);
  builder.input(tensor(dataType, dims)).output(tensor(dataType, dims));
  return builder;
}

// Two inputs and one output.
inline OpConfigBuilder binaryConfig(const std::string& type, Ume_DataType_t in0Type, std::vector<uint32_t> in0Dims,
                                    Ume_DataType_t in1Type, std::vector<uint32_t> in1Dims, Ume_DataType_t outType,
                                    std::vector<uint32_t> outDims) {
  // Ids come in order of addition: in[0] is 1, in[1] is 2 and the output is 3. The dims are moved
  // in.
  OpConfigBuilder builder(type);
  builder.input(tensor(in0Type, std::move(in0Dims)))
      .input(tensor(in1Type, std::move(in1Dims)))
      .output(tensor(outType, std::move(outDims)));
  return builder;
}

// float32 [2, 3] with [3] broadcast to [2, 3].
inline OpConfigBuilder arithmeticConfig(const std::string& type, Ume_DataType_t dataType = F32) {
  // One data type for all three tensors, with [3] broadcast against [2, 3] into a [2, 3] output.
  return binaryConfig(type, dataType, {2, 3}, dataType, {3}, dataType, {2, 3});
}

// float32 inputs and a bool output.
inline OpConfigBuilder comparisonConfig(const std::string& type) {
  return binaryConfig(type, F32, {2, 3}, F32, {3}, B8, {2, 3});
}

// Bool on all three tensors.
inline OpConfigBuilder logicalConfig(const std::string& type) {
  return binaryConfig(type, B8, {2, 3}, B8, {3}, B8, {2, 3});
}

// Adds the uint32 "operation" param. In the Binary tests, values up to 19 pass and 20 fails.
inline OpConfigBuilder binaryOperationConfig(uint32_t operation, Ume_DataType_t dataType = F32,
                                             Ume_DataType_t outType = F32) {
  OpConfigBuilder builder = binaryConfig("ElementWiseBinary", dataType, {2, 3}, dataType, {3}, outType, {2, 3});
  builder.param(uint32Param("operation", operation));
  return builder;
}

// A bool condition [2, 3] with float32 values [2, 3] and [3] gives a [2, 3] output. The inputs are
// ids 1 to 3 and the output is 4.
inline OpConfigBuilder selectConfig() {
  OpConfigBuilder builder("ElementWiseSelect");
  builder.input(tensor(B8, {2, 3})).input(tensor(F32, {2, 3})).input(tensor(F32, {3})).output(tensor(F32, {2, 3}));
  return builder;
}

// Takes the builder by value, appends the "operation" param and returns the copy.
inline OpConfigBuilder withOperation(OpConfigBuilder builder, uint32_t operation) {
  builder.param(uint32Param("operation", operation));
  return builder;
}

// min_value is added before max_value. The defaults 0 and 6 pass.
inline OpConfigBuilder reluMinMaxConfig(float low = 0.0f, float high = 6.0f) {
  OpConfigBuilder builder = unaryConfig("ReluMinMax");
  builder.param(floatParam("min_value", low)).param(floatParam("max_value", high));
  return builder;
}

// float32 slopes of shape [3] for a [2, 3] input.
inline OpConfigBuilder preluConfig() { return binaryConfig("Prelu", F32, {2, 3}, F32, {3}, F32, {2, 3}); }

// A float32 input, quantized by default into an 8-bit unsigned output of the same shape.
inline OpConfigBuilder quantizeConfig(Ume_DataType_t outType = UQ8) {
  OpConfigBuilder builder("Quantize");
  builder.input(tensor(F32, {2, 3})).output(tensor(outType, {2, 3}));
  return builder;
}

}  // namespace ume::test
