// Asks the rows of the check maps directly, and builds the small op configs
// that row tests feed them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CPU/opsupport/CheckMaps.hpp"
#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "api/UmeError.h"

namespace ume::test {

enum class Answer { Pass, Fail, NoRow };

inline std::ostream& operator<<(std::ostream& os, Answer answer) {
  return os << (answer == Answer::Pass ? "Pass" : answer == Answer::Fail ? "Fail" : "NoRow");
}

inline Answer askRow(const core::OpValidatorMap& map, const Ume_OpConfig_t& config) {
  const core::OpValidatorFn row = core::lookupOpFunction(map, config.v1.typeName);
  if (row == nullptr) return Answer::NoRow;
  const Ume_ErrorHandle_t status = row(config);
  return status == UME_SUCCESS                               ? Answer::Pass
         : status == UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE ? Answer::Fail
                                                             : Answer::NoRow;
}

inline const core::OpValidatorMap& floatRows() {
  static const std::unique_ptr<core::OpValidatorMap> map = cpu::createFloatCheckMap();
  return *map;
}

inline const core::OpValidatorMap& quantizedRows() {
  static const std::unique_ptr<core::OpValidatorMap> map = cpu::createQuantizedCheckMap();
  return *map;
}

// A tensor of the data type and rank (dimensions of 2; rows read no shape).
// 8-bit fixed-point tensors carry a quantization, as the validation asks of
// the operands of 8-bit arithmetic and comparisons.
inline TensorSpec ranked(Ume_DataType_t dataType, uint32_t rank = 2) {
  TensorSpec t = tensor(dataType, std::vector<uint32_t>(rank, 2));
  if (dataType == UME_DATATYPE_UFIXED_POINT_8 || dataType == UME_DATATYPE_SFIXED_POINT_8) t.withScaleOffset(0.5f, 0);
  return t;
}

// An op config with tensors of these data types, in order.
inline OpConfigBuilder op(const std::string& typeName, std::vector<Ume_DataType_t> inputs,
                          std::vector<Ume_DataType_t> outputs) {
  OpConfigBuilder builder(typeName);
  for (Ume_DataType_t dataType : inputs) builder.input(ranked(dataType));
  for (Ume_DataType_t dataType : outputs) builder.output(ranked(dataType));
  return builder;
}

// The builder with one more param (builders are values, so cases can share
// a base config).
inline OpConfigBuilder withParam(OpConfigBuilder builder, ParamSpec param) {
  builder.param(std::move(param));
  return builder;
}

constexpr Answer Pass = Answer::Pass;
constexpr Answer Fail = Answer::Fail;
constexpr Answer NoRow = Answer::NoRow;

// One probe of a table: the config and what each row answers.
struct RowCase {
  std::string what;
  OpConfigBuilder config;
  Answer floatRow;
  Answer quantizedRow;
};

// Each case's float and fixed-point answers.
inline void expectAnswers(std::vector<RowCase>& cases) {
  for (RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Ume_OpConfig_t& config = c.config.build();
    EXPECT_EQ(askRow(floatRows(), config), c.floatRow);
    EXPECT_EQ(askRow(quantizedRows(), config), c.quantizedRow);
  }
}

}  // namespace ume::test
