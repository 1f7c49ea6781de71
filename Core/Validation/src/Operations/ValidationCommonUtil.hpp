// Common utilities of the op validation library: the validation context that
// names the operand under check, the message printer every check goes
// through, version-aware readers of the API records, and small helpers the
// validators share.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "api/UmeError.h"
#include "api/UmeOpConfig.h"
#include "common/Logger.hpp"

namespace ume::core {

constexpr Ume_ErrorHandle_t kValidationPassed = UME_SUCCESS;
constexpr Ume_ErrorHandle_t kValidationFailed = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;

// Levels of validation messages: refusals, accepted-with-warning data types,
// progress lines, and the registry's entry line.
constexpr uint32_t kLevelError = 1;
constexpr uint32_t kLevelWarning = 2;
constexpr uint32_t kLevelProgress = 4;
constexpr uint32_t kLevelEntry = 5;

// What every accessor yields as the data type of a record that is not version 1.
constexpr uint32_t kUnreadableDataType = 0x7FFFFFFF;

// The three phase names a validation walks through.
extern const char* const kKindInput;
extern const char* const kKindParam;
extern const char* const kKindOutput;

// Names the operand under check for every message, and holds the log handle
// messages go to. There is one per thread: the DSP backend validates without
// a lock of its own, so a shared context would mix concurrent validations.
class ValidationContext {
public:
  void setKind(const char* kind) { m_kind = kind; }
  const char* getKind() const { return m_kind; }
  void setIndex(int32_t index) { m_index = index; }
  void resetIndex() { m_index = -1; }
  void incrementIndex() { ++m_index; }
  int32_t getIndex() const { return m_index; }
  void clearMessage() { m_message.clear(); }
  void appendMessage(std::string_view text) { m_message += text; }
  const std::string& getMessage() const { return m_message; }
  void setLogHandle(Ume_LogHandle_t handle) { m_logHandle = handle; }
  Ume_LogHandle_t getLogHandle() const { return m_logHandle; }

private:
  int32_t m_index = 0;
  const char* m_kind = nullptr;
  Ume_LogHandle_t m_logHandle = 0;
  std::string m_message;
};

// The calling thread's context, created on its first use.
ValidationContext& getValidationContext();

// Hands the message to the logger of the context's log handle when it admits
// the level, and appends the formatted text to the context's message.
void logValidationMessage(uint32_t level, const char* format, ...) UME_PRINTF_FORMAT(2, 3);

// printf-style formatting into a string; a formatting error gives "".
std::string formatValidationMessage(const char* format, va_list args);

// "[1, 224, 224, 3]"; "[]" for an empty list.
std::string dimensionsToString(const std::vector<uint32_t>& dims);

// A C string safe to hand to "%s": null prints as "(null)".
inline const char* printable(const char* text) { return text != nullptr ? text : "(null)"; }

// A float shown through an integer placeholder: truncated toward zero,
// saturated to the int32 range, NaN shown as 0 (a plain cast would be
// undefined for NaN and out-of-range values).
int32_t floatForIntPlaceholder(float value);

// Membership of a code or value in a short fixed list.
bool isOneOf(uint32_t value, std::initializer_list<uint32_t> allowed);

// The row of a table keyed by op type (a member `opType`), or null; a null
// type has none.
template <typename Row, size_t N>
const Row* rowOfOpType(const Row (&rows)[N], const char* opType) {
  if (opType == nullptr) return nullptr;
  for (const Row& row : rows) {
    if (std::strcmp(row.opType, opType) == 0) return &row;
  }
  return nullptr;
}

// Version-aware readers of the op config: a config that is not version 1
// reads as counts 0, null arrays and null names.
bool isVersion1(const Ume_OpConfig_t& config);
const char* opName(const Ume_OpConfig_t& config);
const char* opTypeName(const Ume_OpConfig_t& config);
uint32_t numInputs(const Ume_OpConfig_t& config);
uint32_t numOutputs(const Ume_OpConfig_t& config);
uint32_t numParams(const Ume_OpConfig_t& config);
// The tensor at a position, or null when the array is null or the position
// is at or past the count.
const Ume_Tensor_t* inputAt(const Ume_OpConfig_t& config, uint32_t position);
const Ume_Tensor_t* outputAt(const Ume_OpConfig_t& config, uint32_t position);

// Version-aware readers of a tensor record: one that is not version 1 reads
// as id 0, data type 0x7FFFFFFF, rank 0 and no dimensions, and is never of
// tensor type NULL.
uint32_t tensorId(const Ume_Tensor_t& tensor);
uint32_t tensorDataType(const Ume_Tensor_t& tensor);
uint32_t tensorRank(const Ume_Tensor_t& tensor);
bool isNullTensor(const Ume_Tensor_t& tensor);
std::vector<uint32_t> tensorDimensions(const Ume_Tensor_t& tensor);
// The product of the dimensions, wrapping modulo 2^32; 1 for rank 0.
uint32_t elementCount(const Ume_Tensor_t& tensor);
// The dimensions with leading 1s up to `rank` (right alignment). A list that
// is already as long or longer is returned unchanged.
std::vector<uint32_t> paddedDimensions(const Ume_Tensor_t& tensor, uint32_t rank);

// The scale a quantized kernel reads: the first scale of a defined encoding
// (scale-offset, per-axis or bit-width); 0.0 for an undefined encoding, an
// empty per-axis list or a record that is not version 1.
float firstQuantizationScale(const Ume_Tensor_t& tensor);

// The param of a version-1 config with exactly this name that the nodes
// read, or null: they walk the params in index order and a later param of a
// name overrides an earlier one, so it is the last of that name.
const Ume_Param_t* getParamByName(const Ume_OpConfig_t& config, const char* name);
// The same for a caller that expects one kind. The nodes refuse a param of
// the other kind wherever it stands: the first param of this name of another
// kind is returned instead, for the caller's kind step to refuse.
const Ume_Param_t* getParamByName(const Ume_OpConfig_t& config, const char* name, Ume_ParamType_t kind);

// Element size in bytes of the tensor's data type; 0 for codes without a
// fixed byte size and for records that are not version 1.
uint32_t getDataTypeSize(const Ume_Tensor_t& tensor);

// The client-buffer data of a version-1 tensor held in a client buffer, else null.
const void* getTensorClientBufData(const Ume_Tensor_t& tensor);

// The one bounded reader of client buffers: every read of tensor contents
// goes through it, so no validator reads past clientBuf.dataSize.
enum class ClientDataStatus { Absent, TooShort, Available };
struct ClientDataView {
  ClientDataStatus status = ClientDataStatus::Absent;
  const uint8_t* bytes = nullptr;  // set only when Available
};
ClientDataView readClientData(const Ume_Tensor_t& tensor, uint64_t neededBytes);
// Word `index` of data known to hold it; unaligned buffers are fine
// (loadParamWord, the decoding the CPU nodes use too).
uint32_t loadWord(const uint8_t* bytes, uint32_t index);

// Readings of a scalar param's value.
float scalarAsFloat(const Ume_Param_t& param);
uint32_t scalarAsUnsigned(const Ume_Param_t& param);

}  // namespace ume::core
