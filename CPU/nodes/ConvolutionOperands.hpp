// The kernel inputs a convolution node makes itself: weights in its
// kernel's layout (and as unsigned bytes where its kernel needs them so),
// biases as int32 accumulator values, zero biases and output-shape
// tensors. Each is a STATIC tensor the node owns; the graph's
// tensors are only read, so neither the application's buffers nor a
// producer's output ever change.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/UmeCommon.h"
#include "api/UmeError.h"
#include "api/UmeTensor.h"

namespace ume::cpu {

class CpuTensor;

// A STATIC tensor the node owns, holding a copy of `data` (byte size from
// the type and dims). initGraphTensor's status on failure.
Ume_ErrorHandle_t makeNodeTensor(Ume_GraphHandle_t graph, Ume_DataType_t dataType, const std::vector<uint32_t>& dims,
                                 const Ume_QuantizeParams_t& quantization, const void* data,
                                 std::shared_ptr<CpuTensor>& out);

// Scale-offset quantization {scale, offset 0}: the encoding of an int32
// bias on the accumulators' scale.
Ume_QuantizeParams_t accumulatorQuantization(float scale);

// The scales a quantized bias is requantized with: the input's scale and
// the weights' one or per-channel scales.
struct BiasScales {
  float inputScale = 0.0f;
  std::vector<float> weightScales;

  // From the op config's input 0 and weight records.
  static BiasScales of(const Ume_Tensor_t& input, const Ume_Tensor_t& weights);
  float accumulatorScale() const;
};

// True for a bias the kernels cannot read as it is: uint8 (0x108, 0x408),
// or 0x332 whose record states a scale.
bool biasNeedsRequantization(Ume_DataType_t dataType, const Ume_Tensor_t& biasRecord);

enum class OperandConversion {
  LastDimFirst,     // weights [..., O] as [O, ...]
  SecondLastFirst,  // weights [..., A, B] as [A, ..., B]
  Int32Bias,        // a quantized bias as int32 on input scale × weight scale
};

// How the bytes of converted 8-bit weights read.
enum class WeightBytes {
  AsGiven,
  // Signed bytes as unsigned ones: each value + 128, the zero point + 128
  // (the same real values, for kernels that take a zero point only in
  // their unsigned form).
  SignedAsUnsigned,
};

// SignedAsUnsigned for signed 8-bit weights of one zero point other than
// 0, which the kernels whose signed form takes no zero point read as
// unsigned bytes; AsGiven for any other weights.
WeightBytes bytesForUnsignedZeroPoint(const CpuTensor& weights);

// A kernel input converted from a graph tensor into a node tensor of the
// converted shape and type. A STATIC source is converted once, by make; any
// other source is converted again by every refresh (before each execute),
// from the data that execute delivered.
class ConvertedOperand {
public:
  Ume_ErrorHandle_t make(Ume_GraphHandle_t graph, std::shared_ptr<CpuTensor> source, OperandConversion conversion,
                         BiasScales scales = {}, WeightBytes bytes = WeightBytes::AsGiven);
  // Converts the source's current data when it is not STATIC.
  Ume_ErrorHandle_t refresh();
  bool refreshesAtExecute() const { return m_dynamic; }
  const std::shared_ptr<CpuTensor>& tensor() const { return m_own; }
  const std::shared_ptr<CpuTensor>& source() const { return m_source; }

private:
  Ume_ErrorHandle_t convert(std::vector<uint8_t>& bytes) const;

  std::shared_ptr<CpuTensor> m_source;
  std::shared_ptr<CpuTensor> m_own;
  OperandConversion m_conversion = OperandConversion::LastDimFirst;
  BiasScales m_scales;
  WeightBytes m_bytes = WeightBytes::AsGiven;
  bool m_dynamic = false;
};

}  // namespace ume::cpu
