/*
 * Adds two same-shaped tensors. The float sum never creates an XNNPACK operator. Instead execute
 * records the operands in m_floatSums, and runOnPool then splits them into tiles of kFloatTile
 * elements on the graph's pool, with or without the fused clamp. An unsigned 8-bit sum creates an
 * XNNPACK qu8 add operator in createOperator. Its setup is keyed, so it runs again only when
 * shapes, buffers or the pool change. The base class's runOperator frames execute, calling its
 * setup lambda before runOnPool, so m_floatSums is always filled before any tile reads it.
 */
#include "CPU/nodes/XnnPackElementWiseNodes.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <pthreadpool.h>

#include "CPU/nodes/PlainRuns.hpp"
#include "CPU/src/CpuTensor.hpp"

namespace ume::cpu {

namespace {

// The lowest finite float; its negation is the largest, so the pair bounds a sum to the finite
// floats.
constexpr float kLowestFloat = -std::numeric_limits<float>::max();

// One tile of the unfused float sum, on the add kernel's own loop.
void addTile(void* context, size_t begin, size_t count) {
  // The context is &m_floatSums, as passed by runOnPool; begin and count index one tile of it.
  const auto& sums = *static_cast<const XnnPack_ElementWiseAdd::FloatSums*>(context);
  addFloats(sums.first + begin, sums.second + begin, sums.output + begin, count);
}

// One tile of the float sum with a fused activation.
void addClampedTile(void* context, size_t begin, size_t count) {
  const auto& sums = *static_cast<const XnnPack_ElementWiseAdd::FloatSums*>(context);
  addClampedFloats(sums.first + begin, sums.second + begin, sums.output + begin, count, sums.lower, sums.upper);
}

// Rank 0 tensors match with no dimensions read; any other rank needs both dimension arrays present
// and equal element by element.
bool sameShape(const CpuTensor& a, const CpuTensor& b) {
  if (a.getRank() != b.getRank()) return false;
  if (a.getRank() == 0) return true;
  return a.getDimensions() != nullptr && b.getDimensions() != nullptr &&
         std::equal(a.getDimensions(), a.getDimensions() + a.getRank(), b.getDimensions());
}

}  // namespace

Ume_ErrorHandle_t XnnPack_ElementWiseAdd::configure() {
  Ume_ErrorHandle_t status = checkCondition(m_opConfig.numOfInputs == 2, "m_opConfig.numOfInputs == 2");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> first = inputRecordTensor(0);
  std::shared_ptr<CpuTensor> second = inputRecordTensor(1);
  addInputTensor(first);
  addInputTensor(second);
  status = checkCondition(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  std::shared_ptr<CpuTensor> output = outputRecordTensor(0);
  addOutputTensor(output);
  // The output is checked by element count and type only, not by shape; the second input must
  // match the first in shape and type.
  status =
      checkCondition(first && second && output && sameShape(*first, *second) &&
                         output->getElementCount() == first->getElementCount() &&
                         second->getDataType() == first->getDataType() && output->getDataType() == first->getDataType(),
                     "inputs and output agree");
  if (status != UME_SUCCESS) return status;
  m_selector = first->getDataType();
  status = checkSelectorType(m_selector);
  if (status != UME_SUCCESS) return status;
  // Only the 8-bit operator takes scales and zero points; a float add reads no quantization.
  if (m_selector == UME_DATATYPE_UFIXED_POINT_8) {
    // Reads the quantization of the first input, the second input and the output, in that order,
    // stopping at the first record XNNPACK cannot take.
    for (auto [record, quantization] : {std::pair{&m_opConfig.inputTensors[0], &m_firstQuantization},
                                        std::pair{&m_opConfig.inputTensors[1], &m_secondQuantization},
                                        std::pair{&m_opConfig.outputTensors[0], &m_outputQuantization}}) {
      status = readQuantization(*record, *quantization);
      if (status != UME_SUCCESS) return status;
    }
  }
  return createOperator();
}

Ume_ErrorHandle_t XnnPack_ElementWiseAdd::createOperator() {
  xnn_operator_t created = nullptr;
  xnn_status status;
  if (addsOnOwnLoop()) {
    // No operator; bounds XNNPACK's creation refused stay refused.
    status = floatClampBoundsAccepted(floatLower(), floatUpper()) ? xnn_status_success : xnn_status_invalid_parameter;
  } else {
    // The bytes start as the full 0..255 range before quantizedBounds narrows them to the output
    // range.
    uint8_t low = 0;
    uint8_t high = 255;
    quantizedBounds(m_activationMin, m_activationMax, m_outputQuantization, low, high);
    status = xnn_create_add_nd_qu8(m_firstQuantization.zeroPoint, m_firstQuantization.scale,
                                   m_secondQuantization.zeroPoint, m_secondQuantization.scale,
                                   m_outputQuantization.zeroPoint, m_outputQuantization.scale, low, high, 0, &created);
  }
  return replaceOperator(status, created);
}

Ume_ErrorHandle_t XnnPack_ElementWiseAdd::execute() {
  return runOperator(m_selector, [&](pthreadpool_t threadPool) {
    const std::shared_ptr<CpuTensor>& first = m_inputTensors[0];
    const std::shared_ptr<CpuTensor>& second = m_inputTensors[1];
    const std::shared_ptr<CpuTensor>& output = m_outputTensors[0];
    // One count serves all three tensors, because configure made the inputs one shape and the
    // output the same element count.
    const uint64_t count = first->getElementCount();
    // A float is 4 bytes and a qu8 element 1, so a float input of 6 elements must hold at least 24
    // bytes.
    const size_t size = m_selector == UME_DATATYPE_FLOAT_32 ? 4 : 1;
    if (!holdsElements(first, count, size) || !holdsElements(second, count, size) ||
        !holdsOutputElements(output, count, size)) {
      return xnn_status_invalid_parameter;
    }
    if (addsOnOwnLoop()) {
      m_floatSums = {static_cast<const float*>(first->getData()),
                     static_cast<const float*>(second->getData()),
                     static_cast<float*>(output->getData()),
                     static_cast<size_t>(count),
                     floatLower(),
                     floatUpper()};
      // No setup runs for the float sum, and m_lastSetup is left as it is; runOnPool does the sums
      // after this returns.
      return xnn_status_success;
    }
    // XNNPACK takes shapes as size_t; a scalar is one element of rank 1.
    const size_t firstRank = std::max<size_t>(first->getRank(), 1);
    const size_t secondRank = std::max<size_t>(second->getRank(), 1);
    size_t firstShape[XNN_MAX_TENSOR_DIMS] = {};
    size_t secondShape[XNN_MAX_TENSOR_DIMS] = {};
    // The shapes as the setup reads them, keyed by value: an execute on the
    // same shapes and buffers as the last skips the setup.
    std::array<uint32_t, 2 * XNN_MAX_TENSOR_DIMS> shapeKey{};
    // This is checked before the loops below write shapeKey and the shape arrays, which have
    // XNN_MAX_TENSOR_DIMS slots each.
    if (firstRank > XNN_MAX_TENSOR_DIMS || secondRank > XNN_MAX_TENSOR_DIMS) return xnn_status_unsupported_parameter;
    for (size_t i = 0; i < firstRank; ++i) {
      // The first input's dimensions fill the key's first half and the second's start at
      // XNN_MAX_TENSOR_DIMS, so different rank splits cannot give equal keys.
      shapeKey[i] = first->getRank() == 0 ? 1 : first->getDimensions()[i];
      firstShape[i] = shapeKey[i];
    }
    for (size_t i = 0; i < secondRank; ++i) {
      shapeKey[XNN_MAX_TENSOR_DIMS + i] = second->getRank() == 0 ? 1 : second->getDimensions()[i];
      secondShape[i] = shapeKey[XNN_MAX_TENSOR_DIMS + i];
    }
    const void* firstData = first->getData();
    const void* secondData = second->getData();
    void* outputData = output->getData();
    // The setup of one element type, `Element` given by a value of it.
    const auto setupOf = [&](auto setup, auto element) {
      using Element = decltype(element);
      // The key takes in the setup function, both ranks, the shape values, the three data pointers
      // and the pool. A change in any of them, such as a rebound buffer, makes the setup run
      // again.
      return setupKeyed(
          [&] {
            return setup(m_xnnOperator, firstRank, firstShape, secondRank, secondShape,
                         static_cast<const Element*>(firstData), static_cast<const Element*>(secondData),
                         static_cast<Element*>(outputData), threadPool);
          },
          setup, firstRank, secondRank, shapeKey, firstData, secondData, outputData, threadPool);
    };
    // Only the qu8 setup is reached here, because the float path returned above.
    return setupOf(&xnn_setup_add_nd_qu8, uint8_t{});
  });
}

// The element type picks the path: float32 sums on the node's own loop, and an unsigned 8-bit sum
// runs the XNNPACK operator.
bool XnnPack_ElementWiseAdd::addsOnOwnLoop() const { return m_selector == UME_DATATYPE_FLOAT_32; }

// The add kernel clamps a sum to the finite floats when no activation
// narrows it (an infinite sum becomes the largest finite float of its
// sign); a fused sum takes the same bounds within the activation's.
float XnnPack_ElementWiseAdd::floatLower() const { return std::max(m_activationMin, kLowestFloat); }

// For example, an unfused node has m_activationMax at +infinity, so this gives the largest finite
// float; ReLU6 fused gives 6.
float XnnPack_ElementWiseAdd::floatUpper() const { return std::min(m_activationMax, -kLowestFloat); }

Ume_ErrorHandle_t XnnPack_ElementWiseAdd::fuseActivation(float lower, float upper) {
  // The flag is set before the operator is made again and restored if that fails, so it stays in
  // step with the node's output range.
  const bool wasFused = m_activationFused;
  m_activationFused = true;
  const Ume_ErrorHandle_t status = XnnPackNode::fuseActivation(lower, upper);
  if (status != UME_SUCCESS) m_activationFused = wasFused;
  return status;
}

// Each tile is summed alone, element by element: the result does not
// depend on the pool's threads.
xnn_status XnnPack_ElementWiseAdd::runOnPool(pthreadpool_t threadPool) {
  // The 8-bit path runs the operator; the float path reads the m_floatSums that execute filled for
  // this run.
  if (!addsOnOwnLoop()) return XnnPackNode::runOnPool(threadPool);
  // Passing a null or single-thread pool runs the tiles on the calling thread.
  pthreadpool_parallelize_1d_tile_1d(threadPool, m_activationFused ? addClampedTile : addTile, &m_floatSums,
                                     m_floatSums.count, kFloatTile, 0);
  return xnn_status_success;
}

bool XnnPack_ElementWiseAdd::describePlainRun(PlainRun& run) const {
  // These checks come before the tensors are indexed and before count is read from the first
  // input.
  if (!addsOnOwnLoop() || m_inputTensors.size() != 2 || m_outputTensors.size() != 1 || !m_inputTensors[0]) {
    return false;
  }
  const uint64_t count = m_inputTensors[0]->getElementCount();
  // This fails for zero elements, for more than one tile, or for an output whose byte size is not
  // exactly count floats.
  if (!listPlainFloatTensors(count, run)) return false;
  run.function = m_activationFused ? plainAddClamped : plainAdd;
  // Clearing the arguments first leaves any field this node does not set at its default.
  run.arguments = {};
  run.arguments.count = count;
  run.arguments.lower = floatLower();
  run.arguments.upper = floatUpper();
  return true;
}

}  // namespace ume::cpu
