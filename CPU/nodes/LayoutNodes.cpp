/*
 * Configures the CPU shape and layout nodes. Each constructor fixes the kernel registration and
 * lists the parameters configure must mark seen. Each configure binds graph tensors by op-config
 * index, checking counts where the node needs exactly one tensor, and turns the named parameters
 * into the kernel's parameter block or into small STATIC rank-1 tensors from makeNodeTensor,
 * ending with setBuiltinData where a block is used. Kernel inputs are added in the order the
 * kernel reads them, so derived tensors such as pad amounts, split sizes and slice ranges come
 * after the data input, and parameter tensors pass holdsWords before readWords copies them. Concat
 * also plans plain byte copies after prepare, which describePlainRun hands out in place of the
 * kernel.
 */
#include "CPU/nodes/LayoutNodes.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "CPU/src/TensorDataTypes.hpp"
#include "TfLiteCompat/BuiltinKernels.hpp"
#include "common/Logger.hpp"
#include "common/QuantizationRecords.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace custom = tflite::ops::custom;
namespace builtin = tflite::ops::builtin;

namespace {

// A parameter with no name reads as empty, so it matches no known name and falls into each node's
// refusal branch like any unknown parameter.
std::string nameOf(const Ume_Param_t& param) { return param.name != nullptr ? param.name : ""; }

bool isScalar(const Ume_Param_t& param) { return param.paramType == UME_PARAMTYPE_SCALAR; }
bool isTensor(const Ume_Param_t& param) { return param.paramType == UME_PARAMTYPE_TENSOR; }

template <typename T>
T scalarAs(const Ume_Param_t& param) {
  // The declared scalar type travels with the raw value word, so one parameter can be read as
  // signed, unsigned or float by choosing T.
  return getScalarParam<T>(param.scalarParam.dataType, scalarValueWord(param.scalarParam));
}

// Whether a parameter tensor holds at least `count` 32-bit words of data.
bool holdsWords(const CpuTensor& tensor, uint64_t count) {
  // All three conditions are needed before readWords copies count * 4 bytes: non-null data, enough
  // bytes and enough elements. For example, count 6 needs at least 24 bytes and 6 elements; count
  // 0 only needs non-null data.
  return tensor.getData() != nullptr && tensor.getByteSize() >= count * sizeof(uint32_t) &&
         tensor.getElementCount() >= count;
}

// Precondition: holdsWords(tensor, count). A zero count skips memcpy, so the data pointer is not
// read. Words are copied as int32, so an unsigned 0xFFFFFFFF reads back as -1.
std::vector<int32_t> readWords(const CpuTensor& tensor, uint64_t count) {
  std::vector<int32_t> words(static_cast<size_t>(count));
  if (count > 0) std::memcpy(words.data(), tensor.getData(), count * sizeof(int32_t));
  return words;
}

}  // namespace

// Every derived node passes its kernel registration here; it is stored before initKernel runs.
UmeNode_TfLayout::UmeNode_TfLayout(TfLiteRegistration* registration) {
  setRegistration(registration);
  initKernel();
}

// Tile, Pack and UnPack pass logged = false, so their count failures return the error without a
// log line.
Ume_ErrorHandle_t UmeNode_TfLayout::checkCount(bool holds, const char* condition, bool logged) {
  if (holds) return UME_SUCCESS;
  if (logged) log::logCheckFailed(condition);
  return UME_GRAPH_ERROR_INVALID_ARGUMENT;
}

// i is not range-checked here; every caller first compares it with numOfInputs or relies on an
// earlier count check.
std::shared_ptr<CpuTensor> UmeNode_TfLayout::inputTensor(uint32_t i) const {
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.inputTensors[i]));
}

std::shared_ptr<CpuTensor> UmeNode_TfLayout::outputTensor(uint32_t i) const {
  return getGraphTensor(m_graphHandle, recordId(m_opConfig.outputTensors[i]));
}

// Resolves a tensor parameter through its record id; callers report a null result as
// UME_GRAPH_ERROR_INVALID_TENSOR.
std::shared_ptr<CpuTensor> UmeNode_TfLayout::paramTensor(const Ume_Param_t& param) const {
  return getGraphTensor(m_graphHandle, recordId(param.tensorParam));
}

void UmeNode_TfLayout::bindInput(uint32_t i) { addKernelInput(inputTensor(i), false); }

void UmeNode_TfLayout::bindOutput(uint32_t i) { addKernelOutput(outputTensor(i), true, false); }

// The input count is checked and input 0 bound before the output count is looked at, so a wrong
// output count returns with input 0 already bound.
Ume_ErrorHandle_t UmeNode_TfLayout::bindOneInOneOut(bool logged) {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1", logged);
  if (status != UME_SUCCESS) return status;
  bindInput(0);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1", logged);
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  return UME_SUCCESS;
}

std::shared_ptr<CpuTensor> UmeNode_TfLayout::makeNodeTensor(Ume_DataType_t dataType, uint32_t length, const void* data,
                                                            const Ume_QuantizeParams_t* quantization) {
  // A static tensor needs a buffer even when it holds no element.
  static const uint64_t kNothing = 0;
  uint32_t dims[1] = {length};
  Ume_Tensor_t record = defaultTensorRecord();
  record.version = UME_TENSOR_VERSION_1;
  record.v1.id = 0;
  record.v1.name = "name";
  record.v1.type = UME_TENSOR_TYPE_STATIC;
  record.v1.dataType = dataType;
  if (quantization != nullptr) record.v1.quantizeParams = *quantization;
  record.v1.rank = 1;
  record.v1.dimensions = dims;
  record.v1.memType = UME_TENSORMEMTYPE_RAW;
  // The byte size is length times the element size: three INT_32 values give 12 bytes, and length
  // 0 gives 0 bytes backed by kNothing.
  record.v1.clientBuf.dataSize = length * apiElementSize(dataType);
  // A null data pointer falls back to kNothing, so the tensor is always handed a non-null buffer.
  return makeParamTensor(record, m_graphHandle, const_cast<void*>(data != nullptr ? data : &kNothing));
}

// Pad.

UmeNode_TfPad::UmeNode_TfPad() : UmeNode_TfLayout(custom::Register_PAD()) {
  // A required name that configure never marks with markParamSeen is reported by the
  // required-parameter check, not by configure itself.
  addRequiredParams({"scheme", "pad_amount"});
}

Ume_ErrorHandle_t UmeNode_TfPad::configure() {
  // Input 0 and output 0 are bound before the parameters are read, so the data tensor is kernel
  // input 0 and the amounts and constant follow it.
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  const std::shared_ptr<CpuTensor> input = inputTensor(0);
  addKernelInput(input, false);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  const std::shared_ptr<CpuTensor> output = outputTensor(0);
  addKernelOutput(output, true, false);
  std::shared_ptr<CpuTensor> amounts;
  // A known name of the wrong kind (a scalar "pad_amount", a tensor "scheme") is skipped without
  // being marked seen. An unknown name refuses the node at once.
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (name == "pad_amount") {
      if (!isTensor(param)) continue;
      amounts = paramTensor(param);
      if (!amounts) return UME_GRAPH_ERROR_INVALID_TENSOR;
      // The kernel reads one (before, after) pair per input dimension.
      const uint64_t rank = input ? input->getRank() : 0;
      if (!holdsWords(*amounts, 2 * rank)) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      markParamSeen("pad_amount");
    } else if (name == "pad_constant_value") {
      if (!isScalar(param)) continue;
      // "pad_constant_value" is optional, so it is not marked seen. Its value becomes a float32
      // tensor that carries the output's per-tensor quantization, or the default when the output
      // reads as per channel, with bitwidth set to 0.
      const float value = scalarAs<float>(param);
      // The output's per-tensor values, where it reads as per tensor.
      OperandQuantization outputValues;
      if (output) outputValues = cpuQuantization(*output);
      if (!outputValues.isPerTensor()) outputValues = {};
      outputValues.bitwidth = 0;
      const QuantizationRecord q(outputValues);
      m_constantValueTensor = makeNodeTensor(UME_DATATYPE_FLOAT_32, 1, &value, &q.record());
    } else if (name == "scheme") {
      if (!isScalar(param)) continue;
      // Read unsigned and stored signed; checkMirrorAmounts treats 1 as symmetric and 2 as
      // reflect.
      m_params.scheme = static_cast<int32_t>(scalarAs<uint32_t>(param));
      markParamSeen("scheme");
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  // Checked after the loop because "scheme" may come after "pad_amount" in the parameter list, and
  // the check needs both.
  status = checkMirrorAmounts(input, amounts);
  if (status != UME_SUCCESS) return status;
  // The kernel takes the amounts second and the constant third, whatever
  // the order of the parameters.
  if (amounts) {
    addKernelInput(amounts, false);
    if (m_constantValueTensor) addKernelInput(m_constantValueTensor, false);
  }
  return setBuiltinData(&m_params);
}

// Mirror padding copies input elements outward: symmetric padding repeats
// up to a whole dimension (border included), reflect padding stays strictly
// inside it, and the kernel mirrors inputs of rank 3 to 5 (reflect also 2).
// The amounts are STATIC, so what the kernel cannot pad is known here.
Ume_ErrorHandle_t UmeNode_TfPad::checkMirrorAmounts(const std::shared_ptr<CpuTensor>& input,
                                                    const std::shared_ptr<CpuTensor>& amounts) {
  // Schemes other than 1 and 2 are not checked here.
  if (m_params.scheme != 1 && m_params.scheme != 2) return UME_SUCCESS;
  if (!input || !amounts) return UME_SUCCESS;  // the required-parameter check reports a missing amount
  const bool reflect = m_params.scheme == 2;
  const uint32_t rank = input->getRank();
  Ume_ErrorHandle_t status =
      checkCount(rank <= 5 && rank >= (reflect ? 2u : 3u), reflect ? "reflect padding of an input of rank 2 to 5"
                                                                   : "symmetric padding of an input of rank 3 to 5");
  if (status != UME_SUCCESS) return status;
  // This read is covered by holdsWords(*amounts, 2 * rank) in configure, which used the same
  // input's rank.
  const std::vector<int32_t> words = readWords(*amounts, 2 * uint64_t{rank});
  for (uint32_t d = 0; d < rank; ++d) {
    // The limit is computed in int64 so large dimensions cannot wrap. For a dimension of 4,
    // symmetric accepts amounts 0 to 4 and reflect accepts 0 to 3; a negative amount is refused.
    const int64_t limit = int64_t{input->getDimensions()[d]} - (reflect ? 1 : 0);
    const bool fits = words[2 * d] >= 0 && words[2 * d] <= limit && words[2 * d + 1] >= 0 && words[2 * d + 1] <= limit;
    status = checkCount(
        fits, reflect ? "reflect amounts below the input dimension" : "symmetric amounts up to the input dimension");
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

// Reshape.

UmeNode_TfReshape::UmeNode_TfReshape() : UmeNode_TfLayout(builtin::Register_RESHAPE()) {}

Ume_ErrorHandle_t UmeNode_TfReshape::configure() {
  // Reshape binds every input and output without count checks; only output 0 must exist.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  const std::shared_ptr<CpuTensor> output = m_opConfig.numOfOutputs > 0 ? outputTensor(0) : nullptr;
  if (!output) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // The block holds eight dimensions.
  if (output->getRank() > TFLITE_RESHAPE_PARAMS_MAX_DIMENSION_COUNT) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  m_params.num_dimensions = static_cast<int>(output->getRank());
  // The target shape is copied from output 0's dimensions: an output of [2, 6] gives
  // num_dimensions 2 and shape {2, 6}.
  for (uint32_t i = 0; i < output->getRank(); ++i) m_params.shape[i] = static_cast<int>(output->getDimensions()[i]);
  return setBuiltinData(&m_params);
}

// Concat.

UmeNode_TfConcat::UmeNode_TfConcat() : UmeNode_TfLayout(builtin::Register_CONCATENATION()) {}

Ume_ErrorHandle_t UmeNode_TfConcat::configure() {
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  // Without "axis" the inputs join along their last axis, as the validation
  // checks the shapes.
  const std::shared_ptr<CpuTensor> first = m_opConfig.numOfInputs > 0 ? inputTensor(0) : nullptr;
  // A rank-4 first input defaults the axis to 3. A rank-0 first input, or no inputs, keeps the
  // block's initial axis.
  if (first && first->getRank() > 0) m_params.axis = static_cast<int32_t>(first->getRank() - 1);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    // Any parameter not named "axis" refuses the node. A tensor "axis" is accepted but leaves the
    // default axis in place.
    if (nameOf(param) != "axis") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    // Read unsigned and cast, so 0xFFFFFFFF becomes -1; planCopies resolves negative axes against
    // the rank.
    if (isScalar(param)) m_params.axis = static_cast<int32_t>(scalarAs<uint32_t>(param));
  }
  return setBuiltinData(&m_params);
}

Ume_ErrorHandle_t UmeNode_TfConcat::prepare() {
  // The old plan is cleared first, so a failed prepare or a refused plan leaves m_blocks empty and
  // describePlainRun answers false.
  m_blocks.partBytes.clear();
  m_outerCount = 0;
  const Ume_ErrorHandle_t status = UmeNode_TfLayout::prepare();
  if (status == UME_SUCCESS) planCopies();
  return status;
}

void UmeNode_TfConcat::planCopies() {
  // With an activation the kernel changes the values, so no byte-copy plan is made.
  if (!m_adapter || m_params.activation != kTfLiteActNone) return;
  const std::vector<TensorBinding>& inputs = m_adapter->getInputs();
  const std::vector<TensorBinding>& outputs = m_adapter->getOutputs();
  if (inputs.empty() || outputs.size() != 1 || !outputs[0].tensor) return;
  const CpuTensor& output = *outputs[0].tensor;
  // The shapes the kernel reads, as its prepare left them.
  const TfLiteTensor* kernelOutput = m_adapter->getTensor(outputs[0].index);
  if (kernelOutput == nullptr || kernelOutput->dims == nullptr) return;
  const int rank = kernelOutput->dims->size;
  // A negative axis counts from the end: -1 with rank 4 gives 3.
  const int axis = m_params.axis < 0 ? m_params.axis + rank : m_params.axis;
  const uint64_t width = apiElementSize(output.getDataType());
  if (axis < 0 || axis >= rank || width == 0) return;
  uint64_t outerCount = 1;
  // outerCount is the product of the dimensions before the axis, with negative extents clamped to
  // 0. An output of [2, 8, 4] on axis 1 gives 2.
  for (int d = 0; d < axis; ++d) outerCount *= static_cast<uint64_t>(std::max(kernelOutput->dims->data[d], 0));
  const OperandQuantization outputQuantization = cpuQuantization(output);
  std::vector<uint64_t> partBytes;
  uint64_t totalBytes = 0;
  for (const TensorBinding& binding : inputs) {
    if (!binding.tensor) return;
    const CpuTensor& input = *binding.tensor;
    const TfLiteTensor* kernelInput = m_adapter->getTensor(binding.index);
    // Any input with a different data type, a different value mapping or a different rank abandons
    // the plan, and the kernel then runs as usual.
    if (input.getDataType() != output.getDataType() || !sameValueMapping(cpuQuantization(input), outputQuantization) ||
        kernelInput == nullptr || kernelInput->dims == nullptr || kernelInput->dims->size != rank) {
      return;
    }
    uint64_t bytes = width;
    // One block is this input's bytes per outer step. For a float32 input [2, 3, 4] on axis 1 that
    // is 4 * 3 * 4 = 48 bytes.
    for (int d = axis; d < rank; ++d) bytes *= static_cast<uint64_t>(std::max(kernelInput->dims->data[d], 0));
    // The input must hold all outerCount of its blocks.
    if (input.getByteSize() < outerCount * bytes) return;
    partBytes.push_back(bytes);
    totalBytes += bytes;
  }
  // The copies write the whole output, as the kernel does.
  if (outerCount * totalBytes == 0 || output.getByteSize() != outerCount * totalBytes) return;
  m_blocks.partBytes = std::move(partBytes);
  m_outerCount = outerCount;
}

// The kernel runs on the calling thread at any size, so any size may be a
// plain run.
bool UmeNode_TfConcat::describePlainRun(PlainRun& run) const {
  // Without a plan, or before the kernel is prepared, no plain run is offered.
  if (!m_adapter || m_blocks.partBytes.empty()) return false;
  run.function = plainConcat;
  run.arguments = {};
  run.arguments.count = m_outerCount;
  // extra points into the node's own m_blocks, so the run reads the plan in place and depends on
  // the node staying alive.
  run.arguments.extra = &m_blocks;
  run.tensors.clear();
  // The tensors are every input in binding order, then the output, matching partBytes index by
  // index. planCopies required exactly one output, so outputs[0] exists.
  for (const TensorBinding& binding : m_adapter->getInputs()) run.tensors.push_back(binding.tensor.get());
  run.tensors.push_back(m_adapter->getOutputs()[0].tensor.get());
  return true;
}

// ConstantOfShape.

UmeNode_TfConstantOfShape::UmeNode_TfConstantOfShape() : UmeNode_TfLayout(custom::Register_CONSTANT_OF_SHAPE()) {
  addRequiredParams({"value"});
}

void UmeNode_TfConstantOfShape::setValueTensor(uint32_t value, Ume_DataType_t dataType) {
  // The tensor holds one element of dataType, taken from the start of value's storage.
  m_valueTensor = makeNodeTensor(dataType, 1, &value);
  addKernelInput(m_valueTensor, false);
}

Ume_ErrorHandle_t UmeNode_TfConstantOfShape::configure() {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  bindInput(0);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  const std::shared_ptr<CpuTensor> output = outputTensor(0);
  addKernelOutput(output, true, false);
  // Only params[0] is read, and it must be a scalar named "value"; any further parameters are not
  // looked at.
  if (m_opConfig.numOfParams == 0) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const Ume_Param_t& param = m_opConfig.params[0];
  if (!isScalar(param) || nameOf(param) != "value") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const Ume_DataType_t valueType = param.scalarParam.dataType;
  // A floating value is converted through scalarAs, and an integer value uses its raw word
  // directly for the 8-bit fills.
  const bool floating =
      valueType == UME_DATATYPE_FLOAT_16 || valueType == UME_DATATYPE_FLOAT_32 || valueType == UME_DATATYPE_FLOAT_64;
  const uint64_t word = scalarValueWord(param.scalarParam);
  const Ume_DataType_t outputType = output ? output->getDataType() : UME_DATATYPE_UNDEFINED;
  switch (outputType) {
    case UME_DATATYPE_INT_8:
      // The 8-bit fills take the value's low byte.
      setValueTensor((floating ? static_cast<uint32_t>(scalarAs<int32_t>(param)) : static_cast<uint32_t>(word)) & 0xFFu,
                     outputType);
      break;
    case UME_DATATYPE_UINT_8:
      setValueTensor((floating ? scalarAs<uint32_t>(param) : static_cast<uint32_t>(word)) & 0xFFu, outputType);
      break;
    case UME_DATATYPE_INT_32: setValueTensor(static_cast<uint32_t>(scalarAs<int32_t>(param)), outputType); break;
    case UME_DATATYPE_UINT_32: setValueTensor(scalarAs<uint32_t>(param), outputType); break;
    case UME_DATATYPE_FLOAT_32: {
      const float value = scalarAs<float>(param);
      uint32_t bits = 0;
      // The float's bit pattern is copied into the word unchanged, so the tensor receives the
      // exact float32 bits.
      std::memcpy(&bits, &value, sizeof bits);
      setValueTensor(bits, outputType);
      break;
    }
    default: break;  // no value tensor: the kernel refuses the node at finalize
  }
  // The value is marked seen even when the output type made no value tensor.
  return markParamSeen("value");
}

// StridedSlice.

UmeNode_TfStridedSlice::UmeNode_TfStridedSlice() : UmeNode_TfLayout(custom::Register_STRIDED_SLICE()) {
  addRequiredParams({"ranges"});
}

Ume_ErrorHandle_t UmeNode_TfStridedSlice::splitRanges(const std::shared_ptr<CpuTensor>& ranges) {
  // Rows come from dimension 0. A rank-0 "ranges" gives 0 rows and three empty tensors.
  const uint32_t rows = ranges->getRank() > 0 ? ranges->getDimensions()[0] : 0;
  // Each row is read whole: (begin, end, stride).
  if (!holdsWords(*ranges, 3ull * rows)) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const std::vector<int32_t> words = readWords(*ranges, 3ull * rows);
  std::vector<int32_t> begin(rows);
  std::vector<int32_t> end(rows);
  std::vector<int32_t> strides(rows);
  // Rows [[0, 4, 1], [1, 3, 2]] give begin {0, 1}, end {4, 3} and strides {1, 2}.
  for (uint32_t k = 0; k < rows; ++k) {
    begin[k] = words[3 * k];
    end[k] = words[3 * k + 1];
    strides[k] = words[3 * k + 2];
  }
  // Begin, end and strides are bound in that order after the data input, as kernel inputs 1 to 3.
  m_beginTensor = makeNodeTensor(UME_DATATYPE_INT_32, rows, begin.data());
  addKernelInput(m_beginTensor, false);
  m_endTensor = makeNodeTensor(UME_DATATYPE_INT_32, rows, end.data());
  addKernelInput(m_endTensor, false);
  m_stridesTensor = makeNodeTensor(UME_DATATYPE_INT_32, rows, strides.data());
  addKernelInput(m_stridesTensor, false);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_TfStridedSlice::configure() {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  // The input is bound before the parameters so the tensors made from "ranges" follow it.
  bindInput(0);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (isTensor(param)) {
      if (name != "ranges") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
      const std::shared_ptr<CpuTensor> ranges = paramTensor(param);
      if (!ranges) return UME_GRAPH_ERROR_INVALID_TENSOR;
      status = splitRanges(ranges);
      if (status != UME_SUCCESS) return status;
      markParamSeen("ranges");
      continue;
    }
    // Every scalar parameter must name one of the five masks, each read unsigned and stored
    // signed; a scalar named "ranges" gets no mask and is refused.
    int32_t* mask = name == "shrink_axes"     ? &m_params.shrink_axis_mask
                    : name == "begin_mask"    ? &m_params.begin_mask
                    : name == "end_mask"      ? &m_params.end_mask
                    : name == "new_axes_mask" ? &m_params.new_axis_mask
                    : name == "ellipsis_mask" ? &m_params.ellipsis_mask
                                              : nullptr;
    if (mask == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    *mask = static_cast<int32_t>(scalarAs<uint32_t>(param));
  }
  setBuiltinData(&m_params);
  // The output is bound last, after all the kernel inputs.
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  return UME_SUCCESS;
}

// Tile.

UmeNode_TfTile::UmeNode_TfTile() : UmeNode_TfLayout(builtin::Register_TILE()) { addRequiredParams({"multiples"}); }

Ume_ErrorHandle_t UmeNode_TfTile::configure() {
  const Ume_ErrorHandle_t status = bindOneInOneOut(false);
  if (status != UME_SUCCESS) return status;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    // Every parameter must be named "multiples". A tensor one becomes kernel input 1, and a scalar
    // one is skipped unmarked, so the required-parameter check reports it.
    if (nameOf(param) != "multiples") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    if (!isTensor(param)) continue;
    const std::shared_ptr<CpuTensor> multiples = paramTensor(param);
    if (!multiples) return UME_GRAPH_ERROR_INVALID_TENSOR;
    addKernelInput(multiples, false);
    markParamSeen("multiples");
  }
  return UME_SUCCESS;
}

// Shape.

UmeNode_TfShape::UmeNode_TfShape() : UmeNode_TfLayout(custom::Register_SHAPE()) {}

Ume_ErrorHandle_t UmeNode_TfShape::configure() {
  const Ume_ErrorHandle_t status = bindOneInOneOut(true);
  if (status != UME_SUCCESS) return status;
  // The rank comes from the op-config input record, which bindOneInOneOut has just confirmed
  // exists.
  const int32_t inputRank = static_cast<int32_t>(recordRank(m_opConfig.inputTensors[0]));
  bool endGiven = false;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (isTensor(param)) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    if (name == "start") {
      m_params.start = static_cast<int32_t>(scalarAs<uint32_t>(param));
    } else if (name == "end") {
      const uint32_t value = scalarAs<uint32_t>(param);
      // With a rank-4 input, end 1000 becomes 4, and any other value is used as given.
      m_params.end = value == 1000 ? inputRank : static_cast<int32_t>(value);  // 1000 stands for the rank
      endGiven = true;
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  // Without "end" the whole rank is used; "start" keeps its initial 0 when absent.
  if (!endGiven) m_params.end = inputRank;
  return setBuiltinData(&m_params);
}

// Pack.

UmeNode_TfPack::UmeNode_TfPack() : UmeNode_TfLayout(builtin::Register_PACK()) { addRequiredParams({"axis"}); }

Ume_ErrorHandle_t UmeNode_TfPack::configure() {
  // Inputs are bound without a count check, and values_count is set from the same count.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) bindInput(i);
  const Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1", false);
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (!isScalar(param) || nameOf(param) != "axis") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    m_params.axis = static_cast<int>(scalarAs<uint32_t>(param));
    markParamSeen("axis");
  }
  m_params.values_count = static_cast<int>(m_opConfig.numOfInputs);
  return setBuiltinData(&m_params);
}

// Transpose.

UmeNode_TfTranspose::UmeNode_TfTranspose() : UmeNode_TfLayout(custom::Register_TRANSPOSE()) {}

Ume_ErrorHandle_t UmeNode_TfTranspose::configure() {
  const Ume_ErrorHandle_t status = bindOneInOneOut(true);
  if (status != UME_SUCCESS) return status;
  // "perm" is not required, and with no parameters only the input and output are bound; any
  // parameter other than a tensor "perm" refuses the node.
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (!isTensor(param) || nameOf(param) != "perm") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const std::shared_ptr<CpuTensor> perm = paramTensor(param);
    if (!perm) return UME_GRAPH_ERROR_INVALID_TENSOR;
    addKernelInput(perm, false);
  }
  return UME_SUCCESS;
}

// Split.

UmeNode_TfSplit::UmeNode_TfSplit() : UmeNode_TfLayout(custom::Register_SPLIT_V()) {
  addRequiredParams({"axis", "split_index"});
}

Ume_ErrorHandle_t UmeNode_TfSplit::makeSplitSizes(const std::shared_ptr<CpuTensor>& input,
                                                  const std::shared_ptr<CpuTensor>& splitIndex, uint32_t axis) {
  // Called only after configure has checked axis < rank.
  const uint64_t count = splitIndex->getElementCount();
  if (!holdsWords(*splitIndex, count)) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const uint32_t extent = input->getDimensions()[axis];
  std::vector<uint32_t> sizes;
  uint32_t previous = 0;
  // Starts are read as int32 and then taken as unsigned, so a negative start becomes large and
  // fails the start >= extent test. With extent 10 and starts {0, 3, 7}, the sizes are {3, 4, 3}.
  for (int32_t word : readWords(*splitIndex, count)) {
    const uint32_t start = static_cast<uint32_t>(word);
    // A zero start is skipped wherever it appears, so a leading 0 is optional.
    if (start == 0) continue;
    // A start at or before the previous one, or at the end of the axis,
    // would make an empty or negative piece.
    if (start <= previous || start >= extent) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    sizes.push_back(start - previous);
    previous = start;
  }
  // The last piece runs to the end of the axis; with no non-zero starts it is the whole extent.
  sizes.push_back(extent - previous);
  m_params.num_splits = static_cast<int32_t>(sizes.size());
  m_splitSizesTensor = makeNodeTensor(UME_DATATYPE_UINT_32, static_cast<uint32_t>(sizes.size()), sizes.data());
  return UME_SUCCESS;
}

Ume_ErrorHandle_t UmeNode_TfSplit::configure() {
  const Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  const std::shared_ptr<CpuTensor> input = inputTensor(0);
  addKernelInput(input, false);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  uint32_t axis = 0;
  std::shared_ptr<CpuTensor> splitIndex;
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    const std::string name = nameOf(param);
    if (name == "axis") {
      if (!isScalar(param)) continue;
      axis = scalarAs<uint32_t>(param);
      // A later "axis" parameter replaces both the value and its tensor.
      m_axisTensor = makeNodeTensor(UME_DATATYPE_UINT_32, 1, &axis);
      markParamSeen("axis");
    } else if (name == "split_index") {
      if (!isTensor(param)) continue;
      splitIndex = paramTensor(param);
      if (!splitIndex) return UME_GRAPH_ERROR_INVALID_TENSOR;
      markParamSeen("split_index");
    } else {
      return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    }
  }
  // A missing or wrong-kind "axis" or "split_index" is refused here.
  if (!splitIndex || !m_axisTensor || !input) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  // The axis indexes the input's dimensions.
  if (axis >= input->getRank()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  const Ume_ErrorHandle_t sizesStatus = makeSplitSizes(input, splitIndex, axis);
  if (sizesStatus != UME_SUCCESS) return sizesStatus;
  // Kernel input order is data, sizes, axis.
  addKernelInput(m_splitSizesTensor, false);
  addKernelInput(m_axisTensor, false);
  return setBuiltinData(&m_params);
}

// Squeeze.

UmeNode_TfSqueeze::UmeNode_TfSqueeze() : UmeNode_TfLayout(builtin::Register_SQUEEZE()) {}

// Squeeze takes no parameters.
Ume_ErrorHandle_t UmeNode_TfSqueeze::configure() {
  const Ume_ErrorHandle_t status = bindOneInOneOut(true);
  if (status != UME_SUCCESS) return status;
  m_params.num_squeeze_dims = 0;  // every dimension of extent 1 goes
  return setBuiltinData(&m_params);
}

// ExpandDims.

UmeNode_TfExpandDims::UmeNode_TfExpandDims() : UmeNode_TfLayout(builtin::Register_EXPAND_DIMS()) {
  addRequiredParams({"axis"});
}

Ume_ErrorHandle_t UmeNode_TfExpandDims::configure() {
  Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1");
  if (status != UME_SUCCESS) return status;
  bindInput(0);
  // Exactly one parameter is accepted, and it must be named "axis".
  status = checkCount(m_opConfig.numOfParams == 1, "m_opConfig.numOfParams == 1");
  if (status != UME_SUCCESS) return status;
  const Ume_Param_t& param = m_opConfig.params[0];
  status = checkCount(nameOf(param) == "axis", "!paramName.compare(UME_CPU_OP_EXPAND_DIMS_PARAM_AXIS)");
  if (status != UME_SUCCESS) return status;
  markParamSeen("axis");
  // Read signed, so a negative axis reaches the kernel as given.
  const int32_t axis = scalarAs<int32_t>(param);
  m_axisTensor = makeNodeTensor(UME_DATATYPE_INT_32, 1, &axis);
  addKernelInput(m_axisTensor, false);
  status = checkCount(m_opConfig.numOfOutputs == 1, "m_opConfig.numOfOutputs == 1");
  if (status != UME_SUCCESS) return status;
  bindOutput(0);
  return UME_SUCCESS;
}

// UnPack.

UmeNode_TfUnPack::UmeNode_TfUnPack() : UmeNode_TfLayout(builtin::Register_UNPACK()) { addRequiredParams({"axis"}); }

Ume_ErrorHandle_t UmeNode_TfUnPack::configure() {
  // The input count is checked without logging; every output is bound.
  const Ume_ErrorHandle_t status = checkCount(m_opConfig.numOfInputs == 1, "m_opConfig.numOfInputs == 1", false);
  if (status != UME_SUCCESS) return status;
  const std::shared_ptr<CpuTensor> input = inputTensor(0);
  addKernelInput(input, false);
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) bindOutput(i);
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_Param_t& param = m_opConfig.params[i];
    if (!isScalar(param) || nameOf(param) != "axis") return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    const uint32_t axis = scalarAs<uint32_t>(param);
    // The count is the input's extent along the axis, which must exist.
    if (!input || axis >= input->getRank()) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    m_params.axis = static_cast<int>(axis);
    m_params.num = static_cast<int>(input->getDimensions()[axis]);
    markParamSeen("axis");
  }
  return setBuiltinData(&m_params);
}

}  // namespace ume::cpu
