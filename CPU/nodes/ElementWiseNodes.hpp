// The element-wise and conversion nodes. Most classes differ only in their
// op type, kernel record and one of four configure bodies; they are one
// class template. The few classes with decisions of their own derive from
// the same base.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/ElementWiseUnary.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/BuiltinOpData.h"

namespace ume::cpu {

enum class ElementWiseBody {
  SingleInput,             // one input, one output, no parameter block
  TwoInput,                // two inputs, one output, no parameter block
  TwoInputWithActivation,  // as TwoInput, with the class's activation block
  BindAll,                 // every listed input and output, no count check
};

// When the kernel's init runs: at construction (the rule) or first thing
// in configure.
enum class KernelInit { AtConstruction, AtConfigure };

class UmeNode_TfElementWiseBase : public UmeNode_Tflite {
protected:
  // The shared configure bodies; `block` (may be null) becomes the
  // kernel's builtin data after the output is bound.
  Ume_ErrorHandle_t configureBody(ElementWiseBody body, void* block);
  void bindInput(uint32_t i);
  void bindOutput(uint32_t i);
  // Logs the count check and answers UME_GRAPH_ERROR_INVALID_ARGUMENT
  // when it fails.
  Ume_ErrorHandle_t checkCount(bool holds, const char* condition);
};

struct NoParameterBlock {};

// The floor-division block: one activation field the kernel does not read.
struct FloorDivParams {
  int32_t activation;
};

template <TfLiteRegistration* (*Register)(), ElementWiseBody Body, typename Block = NoParameterBlock,
          KernelInit Init = KernelInit::AtConstruction>
class UmeNode_TfElementWise final : public UmeNode_TfElementWiseBase {
public:
  UmeNode_TfElementWise() {
    setRegistration(Register());
    if constexpr (Init == KernelInit::AtConstruction) initKernel();
  }

  Ume_ErrorHandle_t configure() override {
    if constexpr (Init == KernelInit::AtConfigure) initKernel();
    if constexpr (std::is_same_v<Block, NoParameterBlock>) {
      return configureBody(Body, nullptr);
    } else {
      return configureBody(Body, &m_params);
    }
  }

  const Block& getParams() const { return m_params; }

private:
  // Value-initialised: activation 0 (none), every other field cleared.
  Block m_params{};
};

namespace custom = tflite::ops::custom;
namespace builtin = tflite::ops::builtin;

// Two inputs.
using UmeNode_TfElementWiseEqual = UmeNode_TfElementWise<custom::Register_EQUAL, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseNotEqual = UmeNode_TfElementWise<builtin::Register_NOT_EQUAL, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseGreater = UmeNode_TfElementWise<builtin::Register_GREATER, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseGreaterEqual =
    UmeNode_TfElementWise<builtin::Register_GREATER_EQUAL, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseLess = UmeNode_TfElementWise<builtin::Register_LESS, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseLessEqual = UmeNode_TfElementWise<builtin::Register_LESS_EQUAL, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseAnd = UmeNode_TfElementWise<builtin::Register_LOGICAL_AND, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseOr = UmeNode_TfElementWise<builtin::Register_LOGICAL_OR, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseMaximum = UmeNode_TfElementWise<custom::Register_MAXIMUM, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseMinimum = UmeNode_TfElementWise<custom::Register_MINIMUM, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWisePower = UmeNode_TfElementWise<custom::Register_POW, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseMod = UmeNode_TfElementWise<custom::Register_MOD, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseFmod = UmeNode_TfElementWise<custom::Register_FMOD, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseXor = UmeNode_TfElementWise<custom::Register_ELEMENTWISE_XOR, ElementWiseBody::TwoInput>;
using UmeNode_TfElementWiseSquaredDiff =
    UmeNode_TfElementWise<builtin::Register_SQUARED_DIFFERENCE, ElementWiseBody::TwoInput, NoParameterBlock,
                          KernelInit::AtConfigure>;

// Two inputs with an activation block.
using UmeNode_TfElementWiseAdd =
    UmeNode_TfElementWise<custom::Register_ADD, ElementWiseBody::TwoInputWithActivation, custom::AddParams>;
using UmeNodeTfElementwiseMul =
    UmeNode_TfElementWise<custom::Register_MUL, ElementWiseBody::TwoInputWithActivation, custom::MulParams>;
using UmeNode_TfElementWiseSubtract =
    UmeNode_TfElementWise<builtin::Register_SUB, ElementWiseBody::TwoInputWithActivation, TfLiteSubParams>;
using UmeNode_TfElementWiseDivide =
    UmeNode_TfElementWise<custom::Register_DIV, ElementWiseBody::TwoInputWithActivation, custom::DivParams>;
using UmeNode_TfElementWiseFloorDiv =
    UmeNode_TfElementWise<custom::Register_FLOOR_DIV, ElementWiseBody::TwoInputWithActivation, FloorDivParams>;

// One input.
using UmeNode_TfElementWiseAbs = UmeNode_TfElementWise<custom::Register_ABS, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseAsin = UmeNode_TfElementWise<custom::Register_ASIN, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseAtan = UmeNode_TfElementWise<custom::Register_ATAN, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseCeil = UmeNode_TfElementWise<custom::Register_CEIL, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseCos = UmeNode_TfElementWise<custom::Register_ELEMENTWISE_COS, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseExp = UmeNode_TfElementWise<custom::Register_EXP, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseFloor = UmeNode_TfElementWise<custom::Register_FLOOR, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseLog = UmeNode_TfElementWise<custom::Register_LOG, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseNeg = UmeNode_TfElementWise<custom::Register_NEG, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseNot = UmeNode_TfElementWise<builtin::Register_LOGICAL_NOT, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseRound = UmeNode_TfElementWise<custom::Register_ROUND, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseRsqrt = UmeNode_TfElementWise<custom::Register_RSQRT, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseSin = UmeNode_TfElementWise<custom::Register_ELEMENTWISE_SIN, ElementWiseBody::SingleInput>;
using UmeNode_TfElementWiseSquareRoot =
    UmeNode_TfElementWise<custom::Register_SQUAREROOT, ElementWiseBody::SingleInput>;
using UmeNode_TfCast = UmeNode_TfElementWise<builtin::Register_CAST, ElementWiseBody::SingleInput>;
using UmeNode_TfElementwiseSign = UmeNode_TfElementWise<custom::Register_SIGN, ElementWiseBody::BindAll>;

// One input; the "operation" code (0 to 15) picks the kernel record.
class UmeNode_TfElementWiseUnary final : public UmeNode_TfElementWiseBase {
public:
  UmeNode_TfElementWiseUnary();
  Ume_ErrorHandle_t configure() override;
  // The record a code binds; null for a code above 15.
  static TfLiteRegistration* recordFor(uint32_t code);

private:
  uint32_t m_operation = 0;  // handed to the kernel as builtin data; no kernel reads it
};

class UmeNode_TfConvert final : public UmeNode_TfElementWiseBase {
public:
  UmeNode_TfConvert();
  Ume_ErrorHandle_t configure() override;
  const custom::ConvertParams& getParams() const { return m_params; }

private:
  custom::ConvertParams m_params{};
  std::shared_ptr<CpuTensor> m_output;
  std::shared_ptr<CpuTensor> m_input;
};

// After every run without given parameters, the output tensor carries the
// scale and offset the kernel derived.
class UmeNode_TfQuantize final : public UmeNode_TfElementWiseBase {
public:
  UmeNode_TfQuantize();
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;

private:
  custom::QuantizeParams m_params{};
  std::shared_ptr<CpuTensor> m_output;
};

class UmeNode_TfDequantize final : public UmeNode_TfElementWiseBase {
public:
  UmeNode_TfDequantize();
  Ume_ErrorHandle_t configure() override;

private:
  custom::DequantizeParams m_params{};
};

// Condition, x, y. Binds the plain select record and switches to the
// broadcast one unless input 0 and input 1 have the same rank and input 2
// is the condition tensor itself.
class UmeNode_TfElementWiseSelect final : public UmeNode_TfElementWiseBase {
public:
  UmeNode_TfElementWiseSelect();
  Ume_ErrorHandle_t configure() override;
  // Which record configure left bound.
  bool usesBroadcastRecord() const;
};

}  // namespace ume::cpu
