// The element-wise and conversion nodes. Most classes differ only in their
// op type, kernel record and one of four configure bodies; they are one
// class template. The few classes with decisions of their own derive from
// the same base.
#pragma once

#include <cstdint>
#include <type_traits>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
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
