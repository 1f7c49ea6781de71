/*
 * Shared helpers of the validators: a per-thread ValidationContext that collects every message,
 * the formatting and logging of those messages, and accessors of version-1 op configs, tensors and
 * params. The accessors give null, zero, empty or kUnreadableDataType for anything not version 1,
 * so validators can call them before checking the version. Params are found by name, and client
 * buffers are read only when raw and large enough. A few small conversions serve message text and
 * value checks.
 */
#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/ParamWords.hpp"
#include "common/PerThread.hpp"
#include "common/QuantizationReading.hpp"

#include "common/RecordFields.hpp"

namespace ume::core {

// Phase labels handed to beginPhase.
const char* const kKindInput = "Input";
const char* const kKindParam = "Param";
const char* const kKindOutput = "Output";

namespace {
// Passed as the source location of every logged line. It is paired with the __LINE__ of the call
// inside logValidationMessage, not the caller's line.
constexpr const char* kSourcePath = "Core\\Validation\\src\\Operations\\ValidationCommonUtil";
}

ValidationContext& getValidationContext() {
  // Owned outside the thread: a thread_local context (it holds a string)
  // would keep the library mapped after its unload for as long as any
  // thread that validated lives.
  static PerThread<ValidationContext> contexts([] { return std::make_unique<ValidationContext>(); });
  // contexts.current() gives the calling thread's context, so messages from validations on
  // different threads do not mix.
  return *contexts.current();
}

std::string formatValidationMessage(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list measure;
  // Each vsnprintf pass consumes a va_list, so both passes work on copies and args stays usable
  // for the caller.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative length is a format error; a length of INT_MAX is refused as well.
  if (length < 0 || length == INT_MAX) return {};
  // One extra byte holds the terminator that vsnprintf writes, and the resize drops it: "%u" with
  // 42 measures 2, writes into 3 bytes and returns "42".
  std::string text(static_cast<size_t>(length) + 1, '\0');
  va_list write;
  va_copy(write, args);
  const int written = std::vsnprintf(text.data(), text.size(), format, write);
  va_end(write);
  if (written < 0) return {};
  text.resize(static_cast<size_t>(length));
  return text;
}

namespace {

// Formats into the context's message in place: a line that fits the
// buffer costs no allocation once the message has grown to a validation's
// length (clearing keeps its capacity). Every node a graph adds or fuses
// is validated, line by line.
void appendFormatted(ValidationContext& context, const char* format, va_list args) {
  if (format == nullptr) return;
  char line[256];
  va_list attempt;
  va_copy(attempt, args);
  // Formatting a copy leaves args intact for the fallback.
  const int length = std::vsnprintf(line, sizeof line, format, attempt);
  va_end(attempt);
  if (length < 0) return;
  // vsnprintf returns the full length even when it truncates. A 300-character line returns 300,
  // fails this test and is formatted again in full.
  if (static_cast<size_t>(length) < sizeof line) {
    context.appendMessage(std::string_view(line, static_cast<size_t>(length)));
    return;
  }
  context.appendMessage(formatValidationMessage(format, args));
}

}  // namespace

void logValidationMessage(uint32_t level, const char* format, ...) {
  ValidationContext& context = getValidationContext();
  va_list args;
  va_start(args, format);
  // The logger is only looked up when one could take the line.
  if (log::mayAdmit(context.getLogHandle(), level)) {
    const std::shared_ptr<log::Logger> logger = log::lookupLogger(context.getLogHandle());
    if (logger && logger->admits(level)) {
      va_list forLogger;
      // The logger gets its own copy, so args still serves appendFormatted.
      va_copy(forLogger, args);
      logger->logWithLocation(level, kSourcePath, __LINE__, format, forLogger);
      va_end(forLogger);
    }
  }
  // The message is kept in the context whatever the log level.
  appendFormatted(context, format, args);
  va_end(args);
}

std::string dimensionsToString(const std::vector<uint32_t>& dims) {
  // {2, 3} gives "[2, 3]", and an empty vector gives "[]".
  std::string text = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(dims[i]);
  }
  text += "]";
  return text;
}

int32_t floatForIntPlaceholder(float value) {
  // NaN gives 0 and out-of-range values clamp, so the cast below only sees values inside int32_t,
  // which it truncates toward zero: -2.7 gives -2. The float literal 2147483647.0f equals 2^31, so
  // 2^31 itself clamps to the maximum.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool isOneOf(uint32_t value, std::initializer_list<uint32_t> allowed) {
  for (uint32_t candidate : allowed) {
    if (candidate == value) return true;
  }
  return false;
}

bool isVersion1(const Ume_OpConfig_t& config) { return isOpConfigV1(config); }
const char* opName(const Ume_OpConfig_t& config) { return isVersion1(config) ? config.v1.name : nullptr; }
const char* opTypeName(const Ume_OpConfig_t& config) { return isVersion1(config) ? config.v1.typeName : nullptr; }
// Non-version-1 configs read as empty: null names and zero counts.
uint32_t numInputs(const Ume_OpConfig_t& config) { return isVersion1(config) ? config.v1.numOfInputs : 0; }
uint32_t numOutputs(const Ume_OpConfig_t& config) { return isVersion1(config) ? config.v1.numOfOutputs : 0; }
uint32_t numParams(const Ume_OpConfig_t& config) { return isVersion1(config) ? config.v1.numOfParams : 0; }

const Ume_Tensor_t* inputAt(const Ume_OpConfig_t& config, uint32_t position) {
  // Returns null for a non-version-1 config, a missing array or a position past the count.
  if (!isVersion1(config) || config.v1.inputTensors == nullptr || position >= config.v1.numOfInputs) return nullptr;
  return &config.v1.inputTensors[position];
}

const Ume_Tensor_t* outputAt(const Ume_OpConfig_t& config, uint32_t position) {
  if (!isVersion1(config) || config.v1.outputTensors == nullptr || position >= config.v1.numOfOutputs) {
    return nullptr;
  }
  return &config.v1.outputTensors[position];
}

namespace {
bool isTensorVersion1(const Ume_Tensor_t& tensor) { return isTensorV1(tensor); }
}  // namespace

uint32_t tensorId(const Ume_Tensor_t& tensor) { return isTensorVersion1(tensor) ? tensor.v1.id : 0; }

uint32_t tensorDataType(const Ume_Tensor_t& tensor) {
  // Non-version-1 tensors give id 0 and data type kUnreadableDataType.
  return isTensorVersion1(tensor) ? fieldWord(tensor.v1.dataType) : kUnreadableDataType;
}

float firstQuantizationScale(const Ume_Tensor_t& tensor) {
  const OperandQuantization q = readQuantization(tensor, RecordDefinitions::DefinedOnly);
  // Returns 0.0f when the tensor has no defined quantization entries.
  return q.count() > 0 ? q.scaleAt(0) : 0.0f;
}

uint32_t tensorRank(const Ume_Tensor_t& tensor) { return isTensorVersion1(tensor) ? tensor.v1.rank : 0; }

bool isNullTensor(const Ume_Tensor_t& tensor) {
  return isTensorVersion1(tensor) && fieldWord(tensor.v1.type) == UME_TENSOR_TYPE_NULL;
}

std::vector<uint32_t> tensorDimensions(const Ume_Tensor_t& tensor) {
  // Copies rank entries; a null dimensions pointer gives an empty vector.
  if (!isTensorVersion1(tensor) || tensor.v1.dimensions == nullptr) return {};
  return std::vector<uint32_t>(tensor.v1.dimensions, tensor.v1.dimensions + tensor.v1.rank);
}

uint32_t elementCount(const Ume_Tensor_t& tensor) {
  // An empty shape yields 1, and products past 2^32 wrap as unsigned arithmetic.
  uint32_t product = 1;
  for (uint32_t dim : tensorDimensions(tensor)) product *= dim;
  return product;
}

std::vector<uint32_t> paddedDimensions(const Ume_Tensor_t& tensor, uint32_t rank) {
  std::vector<uint32_t> dims = tensorDimensions(tensor);
  // Leading 1s pad the shape: [3, 4] padded to rank 4 gives [1, 1, 3, 4]. A shape already as long
  // or longer is left as is.
  if (dims.size() < rank) dims.insert(dims.begin(), rank - dims.size(), 1u);
  return dims;
}

namespace {

// The params of that name in index order: the last one, or the first whose
// kind is not `*kind` when a kind is given.
const Ume_Param_t* findParam(const Ume_OpConfig_t& config, const char* name, const Ume_ParamType_t* kind) {
  if (!isVersion1(config) || config.v1.params == nullptr || name == nullptr) return nullptr;
  const Ume_Param_t* found = nullptr;
  for (uint32_t i = 0; i < config.v1.numOfParams; ++i) {
    const Ume_Param_t& param = config.v1.params[i];
    if (param.name == nullptr || std::strcmp(param.name, name) != 0) continue;
    // With a kind given, a same-named param of another kind is returned at once; otherwise the
    // loop keeps the last match.
    if (kind != nullptr && fieldWord(param.paramType) != fieldWord(*kind)) return &param;
    found = &param;
  }
  return found;
}

}  // namespace

const Ume_Param_t* getParamByName(const Ume_OpConfig_t& config, const char* name) {
  return findParam(config, name, nullptr);
}

const Ume_Param_t* getParamByName(const Ume_OpConfig_t& config, const char* name, Ume_ParamType_t kind) {
  return findParam(config, name, &kind);
}

uint32_t getDataTypeSize(const Ume_Tensor_t& tensor) {
  // Maps each listed data type code to its element size in bytes; any other code gives 0.
  switch (tensorDataType(tensor)) {
    case 0x008:
    case 0x108:
    case 0x308:
    case 0x408:
    case 0x508: return 1;
    case 0x016:
    case 0x116:
    case 0x216:
    case 0x316:
    case 0x416: return 2;
    case 0x032:
    case 0x132:
    case 0x232:
    case 0x332:
    case 0x432: return 4;
    case 0x064:
    case 0x164:
    case 0x264: return 8;
    default: return 0;
  }
}

const void* getTensorClientBufData(const Ume_Tensor_t& tensor) {
  // Only raw client buffers expose data.
  if (!isTensorVersion1(tensor) || tensor.v1.memType != UME_TENSORMEMTYPE_RAW) return nullptr;
  return tensor.v1.clientBuf.data;
}

ClientDataView readClientData(const Ume_Tensor_t& tensor, uint64_t neededBytes) {
  const void* data = getTensorClientBufData(tensor);
  if (data == nullptr) return {ClientDataStatus::Absent, nullptr};
  // Example: needing 12 bytes of an 8-byte buffer gives TooShort, while an absent buffer is
  // reported separately as Absent.
  if (tensor.v1.clientBuf.dataSize < neededBytes) return {ClientDataStatus::TooShort, nullptr};
  return {ClientDataStatus::Available, static_cast<const uint8_t*>(data)};
}

uint32_t loadWord(const uint8_t* bytes, uint32_t index) { return loadParamWord(bytes, index); }

// Both read the union member directly; the param's data type is not checked here.
float scalarAsFloat(const Ume_Param_t& param) { return param.scalarParam.floatValue; }
uint32_t scalarAsUnsigned(const Ume_Param_t& param) { return param.scalarParam.uint32Value; }

}  // namespace ume::core
