// Base of the nodes that run one XNNPACK operator on the graph's thread
// pool: runs the shared execute framing around each class's setup call.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <xnnpack.h>

#include "CPU/src/NodeCommon.hpp"
#include "api/UmeOpConfig.h"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

class CpuTensor;

// One op-config record's quantization as XNNPACK takes it.
struct XnnQuantization {
  uint8_t zeroPoint = 0;
  float scale = 0.0f;
};

// Whether a tensor is present with data for `count` elements of
// `elementSize` bytes (XNNPACK reads and writes by shape, not by size).
bool holdsElements(const std::shared_ptr<CpuTensor>& tensor, uint64_t count, size_t elementSize);
// holdsElements for an output the operator writes `count` elements of; also
// clears the tensor's bytes past them, so that the node writes it whole.
bool holdsOutputElements(const std::shared_ptr<CpuTensor>& tensor, uint64_t count, size_t elementSize);

class XnnPackNode : public NodeCommon {
public:
  XnnPackNode() = default;
  // Deletes the operator: the graph has stopped executing the node once its
  // last reference goes.
  ~XnnPackNode() override;

  Ume_ErrorHandle_t prepare() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t execute() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t release() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override { return UME_SUCCESS; }

  xnn_operator_t getOperator() const { return m_xnnOperator; }
  // The bytes of an operator's head a run fetches ahead.
  static constexpr size_t kOperatorHeadBytes = 2304;

  // Fusion: folds an activation's clamp [lower, upper] (real values) into
  // the node's output range and creates the operator again with it.
  // UME_COMMON_ERROR_NOT_SUPPORTED for a class without an output range.
  Ume_ErrorHandle_t fuseActivation(float lower, float upper) override;
  bool acceptsFusedActivation() const override { return hasOutputRange(); }
  // XNNPACK writes every element of the output's shape, and the setups
  // clear the rest (holdsOutputElements).
  bool writesWholeOutputs() const override { return true; }
  bool runsOnGraphThreadPool() const override { return true; }
  void listRunState(std::vector<MemoryRegion>& regions) const override;

  // The 8-bit output bounds of the real range [lower, upper] on an output
  // quantization (truncatedByteBounds).
  static void quantizedBounds(float lower, float upper, XnnQuantization quantization, uint8_t& low, uint8_t& high);

protected:
  // The operator's setup on the bound tensors; the node supplies the shape
  // values and data pointers, the base the graph's thread pool.
  using SetupFunction = std::function<xnn_status(pthreadpool_t threadPool)>;

  Ume_ErrorHandle_t addInputTensor(std::shared_ptr<CpuTensor> tensor);
  Ume_ErrorHandle_t addOutputTensor(std::shared_ptr<CpuTensor> tensor);
  Ume_ErrorHandle_t acquireOutputMemory();
  Ume_ErrorHandle_t releaseInputs();
  // UME_BACKEND_ERROR_NOT_SUPPORTED (logged) unless the selector type is
  // float32 or unsigned 8-bit.
  static Ume_ErrorHandle_t checkSelectorType(Ume_DataType_t dataType);
  // UME_GRAPH_ERROR_INVALID_ARGUMENT, logged as "<condition> was not
  // true.", unless `holds`.
  static Ume_ErrorHandle_t checkCondition(bool holds, const char* condition);
  // The graph tensor of input or output record i (empty when unknown).
  std::shared_ptr<CpuTensor> inputRecordTensor(uint32_t i) const;
  std::shared_ptr<CpuTensor> outputRecordTensor(uint32_t i) const;
  // The zero point of the record's scale-offset encoding (zeroPointOfOffset).
  // UME_BACKEND_ERROR_NOT_SUPPORTED (logged) for a per-axis record, which XNNPACK cannot take, and for a
  // zero point outside 0..255.
  static Ume_ErrorHandle_t readQuantization(const Ume_Tensor_t& record, XnnQuantization& out);
  // The output extent XNNPACK computes for a window over one dimension.
  static uint64_t windowOutputSize(uint64_t input, uint32_t padBefore, uint32_t padAfter, uint32_t window,
                                   uint32_t dilation, uint32_t stride);
  // Replaces m_xnnOperator with a newly created one; a failed creation
  // keeps the old operator. UME_GRAPH_ERROR_INVALID_ARGUMENT (logged) unless
  // XNNPACK succeeded.
  Ume_ErrorHandle_t replaceOperator(xnn_status status, xnn_operator_t created);
  // Classes whose operator takes an output range (and so a fused clamp).
  virtual bool hasOutputRange() const { return false; }
  // Creates m_xnnOperator from what configure gathered (deleting one made
  // before); classes with an output range implement it.
  virtual Ume_ErrorHandle_t createOperator() { return UME_COMMON_ERROR_NOT_SUPPORTED; }
  // UME_GRAPH_ERROR_INVALID_ARGUMENT (logged) unless XNNPACK reported success.
  static Ume_ErrorHandle_t checkXnnStatus(xnn_status status);
  // Runs the work set up for this execute on the graph's pool: the
  // operator, unless a class computes some type with a loop of its own.
  virtual xnn_status runOnPool(pthreadpool_t threadPool) { return xnn_run_operator(m_xnnOperator, threadPool); }
  // Runs after the operator, on the executing thread, while the inputs are
  // still held: where a class brings the elements XNNPACK computes by
  // another rule than the kernels (non-finite values) to the kernels'
  // answer. Allocates nothing.
  virtual void mendOutputs() {}
  // The bound tensors of a plain float run over `count` elements, listed in
  // `run`: false unless there is at least one element and at most one tile
  // (a run the pool keeps on the calling thread), every input holds them
  // and every output is exactly them (execute clears an output's bytes past
  // its elements; a plain run writes the elements only).
  bool listPlainFloatTensors(uint64_t count, PlainRun& run) const;
  // The execute framing: output memory, setup and run on the graph's thread
  // pool, per-node callback, inputs released. Never throws.
  Ume_ErrorHandle_t runOperator(Ume_DataType_t selectorType, const SetupFunction& setup);

  // XNNPACK's setup of m_xnnOperator with these arguments, skipped when the
  // last setup that ran had the same ones (an operator set up once runs
  // again on the same buffers; between executes the buffers mostly stay).
  // Arguments are compared by value: pass no pointer to data that can
  // change (a shape array, say) — call such a setup directly.
  template <typename... Params, typename... Args>
  xnn_status setupOnce(xnn_status (*setup)(xnn_operator_t, Params...), Args... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter");
    return setupKeyed([&] { return setup(m_xnnOperator, static_cast<Params>(args)...); }, setup,
                      static_cast<Params>(args)...);
  }
  // The same for a setup whose arguments point at values (shape arrays):
  // `run` calls it, and `keys` are what it reads, by value.
  template <typename Run, typename... Keys>
  xnn_status setupKeyed(Run&& run, const Keys&... keys) {
    SetupKey key;
    key.append(m_xnnOperator);
    (key.append(keys), ...);
    if (m_lastSetup.valid && key == m_lastSetup) return xnn_status_success;
    m_lastSetup.valid = false;
    const xnn_status status = run();
    if (status == xnn_status_success) {
      m_lastSetup = key;
      m_lastSetup.valid = true;
    }
    return status;
  }

  xnn_operator_t m_xnnOperator = nullptr;
  // The real-valued output clamp of a fused activation (none by default).
  float m_activationMin = -std::numeric_limits<float>::infinity();
  float m_activationMax = std::numeric_limits<float>::infinity();
  std::vector<std::shared_ptr<CpuTensor>> m_inputTensors;
  std::vector<std::shared_ptr<CpuTensor>> m_outputTensors;

private:
  // The bytes of one setup's function and arguments.
  struct SetupKey {
    static constexpr size_t kCapacity = 128;
    unsigned char bytes[kCapacity] = {};
    size_t length = 0;
    bool valid = false;

    template <typename T>
    void append(const T& value) {
      static_assert(std::is_trivially_copyable_v<T>, "compared as bytes");
      // Too many arguments to key: never equal, so setup always runs.
      if (length + sizeof(T) > kCapacity) {
        length = kCapacity + 1;
        return;
      }
      std::memcpy(bytes + length, &value, sizeof(T));
      length += sizeof(T);
    }
    bool operator==(const SetupKey& other) const {
      return length <= kCapacity && length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
    }
  };

  Ume_ErrorHandle_t runOperatorSteps(Ume_DataType_t selectorType, const SetupFunction& setup);

  SetupKey m_lastSetup;
};

}  // namespace ume::cpu
