/*
 * Provides the step helpers the validators are built from. The helpers share the validation
 * context: its phase kind (input, param or output), an operand index and a message. beginPhase
 * sets the kind and resets the index. Each nextInput, nextOutput, nextParam or nextOperand call
 * advances the index before logging, so later check errors name that operand. check functions log
 * an error and return false on failure, while warn functions only log. Rule holds either a list of
 * up to kMaxValues values or an inclusive range.
 */
#include "Core/Validation/src/Operations/CheckSteps.hpp"

#include <cstring>

namespace ume::core {

Rule::Rule(std::initializer_list<uint32_t> values) {
  for (uint32_t value : values) {
    // Values beyond kMaxValues are not stored, so admits does not accept them.
    if (m_count == kMaxValues) break;
    m_values[m_count++] = value;
  }
}

// Both ends are inclusive: between(0, 3) admits 0, 1, 2 and 3.
Rule Rule::between(uint32_t low, uint32_t high) {
  Rule rule;
  rule.m_isRange = true;
  rule.m_low = low;
  rule.m_high = high;
  return rule;
}

// A list rule built from no values admits nothing.
bool Rule::admits(uint32_t value) const {
  if (m_isRange) return value >= m_low && value <= m_high;
  for (size_t i = 0; i < m_count; ++i) {
    if (m_values[i] == value) return true;
  }
  return false;
}

namespace {

ValidationContext& context() { return getValidationContext(); }
const char* kind() { return printable(context().getKind()); }
bool inParamPhase() { return context().getKind() == kKindParam; }
// The index as the "%u" placeholders show it.
uint32_t unsignedIndex() { return static_cast<uint32_t>(context().getIndex()); }

// Each operand step moves the index first, so the logged index and later errors refer to the
// operand now being examined.
void advanceOperand() {
  context().incrementIndex();
  context().clearMessage();
}

// Returns false so callers can return its result directly, as readOptionalOperandData does.
bool refuseMissingOperand() {
  logValidationMessage(kLevelError, "Received NULL for mandatory %s at index %u.\n", kind(), unsignedIndex());
  return false;
}

// In the param phase the tensor's name is logged. Otherwise its ID is logged and a null tensor is
// refused.
const Ume_Tensor_t* tensorOperandStep(const Ume_Tensor_t* tensor) {
  advanceOperand();
  if (tensor == nullptr) {
    refuseMissingOperand();
    return nullptr;
  }
  if (inParamPhase()) {
    // The name is read only from version-1 tensors; other versions pass nullptr to printable.
    logValidationMessage(kLevelProgress, "Validating %s[%d]: %s.\n", kind(), context().getIndex(),
                         printable(tensor->version == UME_TENSOR_VERSION_1 ? tensor->v1.name : nullptr));
    return tensor;
  }
  logValidationMessage(kLevelProgress, "Validating %s[%d] of ID %u.\n", kind(), context().getIndex(),
                       tensorId(*tensor));
  if (isNullTensor(*tensor)) {
    logValidationMessage(kLevelError, "%s[%d] of ID %u was NULL but is mandatory.\n", kind(), context().getIndex(),
                         tensorId(*tensor));
    return nullptr;
  }
  return tensor;
}

// Treats both a missing pointer and a null tensor as absent.
const Ume_Tensor_t* presentOptional(const Ume_Tensor_t* tensor) {
  return tensor != nullptr && !isNullTensor(*tensor) ? tensor : nullptr;
}

}  // namespace

bool checkOpType(const Ume_OpConfig_t& config, const char* expected) {
  context().clearMessage();
  const char* typeName = opTypeName(config);
  logValidationMessage(kLevelProgress, "Validating Op Type %s == %s.\n", printable(typeName), printable(expected));
  // A null type name or a null expected name fails here instead of reaching strcmp.
  if (typeName == nullptr || expected == nullptr || std::strcmp(typeName, expected) != 0) {
    logValidationMessage(kLevelError, "Incorrect Op Type %s. Expected %s.\n", printable(typeName), printable(expected));
    return false;
  }
  return true;
}

// The phase is matched by pointer against the kKind constants, and any other pointer is treated as
// the output phase.
void beginPhase(const char* phaseKind) {
  context().setKind(phaseKind);
  context().resetIndex();
  context().clearMessage();
  if (phaseKind == kKindInput) {
    logValidationMessage(kLevelProgress, "Validating Inputs.\n");
  } else if (phaseKind == kKindParam) {
    logValidationMessage(kLevelProgress, "Validating Params.\n");
  } else {
    logValidationMessage(kLevelProgress, "Validating Outputs.\n");
  }
}

// The count checked belongs to the current phase: inputs, params or outputs.
bool checkCount(const Ume_OpConfig_t& config, const Rule& allowed) {
  const char* phaseKind = context().getKind();
  if (phaseKind == kKindInput) {
    if (allowed.admits(numInputs(config))) return true;
    logValidationMessage(kLevelError, "Wrong number of Inputs %u.\n", numInputs(config));
  } else if (phaseKind == kKindParam) {
    if (allowed.admits(numParams(config))) return true;
    logValidationMessage(kLevelError, "Wrong number of Parameters %u.\n", numParams(config));
  } else {
    if (allowed.admits(numOutputs(config))) return true;
    logValidationMessage(kLevelError, "Wrong number of Outputs %u.\n", numOutputs(config));
  }
  return false;
}

// position selects the config's tensor, while the logged index comes from the context counter; the
// two are kept separately.
const Ume_Tensor_t* nextInput(const Ume_OpConfig_t& config, uint32_t position) {
  return tensorOperandStep(inputAt(config, position));
}

const Ume_Tensor_t* nextOutput(const Ume_OpConfig_t& config, uint32_t position) {
  return tensorOperandStep(outputAt(config, position));
}

const Ume_Tensor_t* optionalInputAt(const Ume_OpConfig_t& config, uint32_t position) {
  return presentOptional(inputAt(config, position));
}

const Ume_Tensor_t* optionalOutputAt(const Ume_OpConfig_t& config, uint32_t position) {
  return presentOptional(outputAt(config, position));
}

const Ume_Param_t* nextParam(const Ume_OpConfig_t& config, const char* name, Ume_ParamType_t kind) {
  const Ume_Param_t* param = getParamByName(config, name, kind);
  // The index is still advanced on a failed lookup, so the error names the slot this param would
  // have taken.
  if (param == nullptr) {
    advanceOperand();
    refuseMissingOperand();
    return nullptr;
  }
  nextOperand(*param);
  return param;
}

void nextOperand(const Ume_Param_t& param) {
  advanceOperand();
  if (inParamPhase()) {
    logValidationMessage(kLevelProgress, "Validating %s[%d]: %s.\n", kind(), context().getIndex(),
                         printable(param.name));
  } else {
    logValidationMessage(kLevelProgress, "Validating %s[%d] of ID %u.\n", kind(), context().getIndex(),
                         param.paramType == UME_PARAMTYPE_TENSOR ? tensorId(param.tensorParam) : 0u);
  }
}

bool checkParamIsScalar(const Ume_Param_t& param) {
  if (param.paramType == UME_PARAMTYPE_SCALAR) return true;
  logValidationMessage(kLevelError, "Param %s expected to be scalar but is of type 0x%x.\n", printable(param.name),
                       static_cast<uint32_t>(param.paramType));
  return false;
}

bool checkParamIsTensor(const Ume_Param_t& param) {
  if (param.paramType == UME_PARAMTYPE_TENSOR) return true;
  logValidationMessage(kLevelError, "Param %s expected to be tensor but is of type 0x%x.\n", printable(param.name),
                       static_cast<uint32_t>(param.paramType));
  return false;
}

bool checkParamPresent(const Ume_Param_t& param) {
  // Reads tensorParam whatever the paramType is, so it assumes a tensor param.
  if (!isNullTensor(param.tensorParam)) return true;
  logValidationMessage(kLevelError, "Param %u is null but is mandatory.\n", unsignedIndex());
  return false;
}

bool checkDatatype(uint32_t dataType, DataTypes allowed) {
  if (isOneOf(dataType, allowed)) return true;
  logValidationMessage(kLevelError, "%s[%u] has incorrect Datatype 0x%x.\n", kind(), unsignedIndex(), dataType);
  return false;
}

bool checkDatatype(const Ume_Tensor_t& tensor, DataTypes allowed) {
  return checkDatatype(tensorDataType(tensor), allowed);
}

bool checkDatatype(const Ume_Param_t& scalar, DataTypes allowed) {
  return checkDatatype(static_cast<uint32_t>(scalar.scalarParam.dataType), allowed);
}

// Never fails validation; a datatype outside the list only logs a warning.
void warnDatatype(uint32_t dataType, DataTypes allowed) {
  if (isOneOf(dataType, allowed)) return;
  logValidationMessage(kLevelWarning, "%s[%u] has Datatype 0x%x.\n", kind(), unsignedIndex(), dataType);
}

void warnDatatype(const Ume_Tensor_t& tensor, DataTypes allowed) { warnDatatype(tensorDataType(tensor), allowed); }

void warnDatatype(const Ume_Param_t& scalar, DataTypes allowed) {
  warnDatatype(static_cast<uint32_t>(scalar.scalarParam.dataType), allowed);
}

bool checkRank(const Ume_Tensor_t& tensor, const Rule& allowed) {
  const uint32_t rank = tensorRank(tensor);
  return checkRank(allowed.admits(rank), rank);
}

// Lets callers supply an admission result they computed themselves together with the rank to
// print.
bool checkRank(bool admitted, uint32_t shownRank) {
  if (admitted) return true;
  logValidationMessage(kLevelError, "%s[%u] has incorrect Rank %u.\n", kind(), unsignedIndex(), shownRank);
  return false;
}

bool checkValue(uint32_t value, const Rule& allowed) {
  // The value is printed with %d, so 4294967295 appears as -1.
  return checkValue(allowed.admits(value), static_cast<int32_t>(value));
}

bool checkValue(bool admitted, int32_t printedValue) {
  if (admitted) return true;
  logValidationMessage(kLevelError, "%s[%u] has incorrect Value %d.\n", kind(), unsignedIndex(), printedValue);
  return false;
}

const uint8_t* checkParamData(const Ume_Tensor_t& tensor, uint64_t neededBytes) {
  const ClientDataView view = readClientData(tensor, neededBytes);
  // Any status other than Available is reported as a missing mandatory operand.
  if (view.status != ClientDataStatus::Available) {
    refuseMissingOperand();
    return nullptr;
  }
  return view.bytes;
}

bool readOptionalOperandData(const Ume_Tensor_t& tensor, uint64_t neededBytes, const uint8_t** data) {
  const ClientDataView view = readClientData(tensor, neededBytes);
  *data = view.bytes;
  if (view.status == ClientDataStatus::TooShort) return refuseMissingOperand();
  return true;
}

bool checkFoundParams(const Ume_OpConfig_t& config, uint32_t found) {
  // found is the number of params the validator recognised. Example: with 2 params in the config
  // and 1 recognised, the check fails.
  if (found == numParams(config)) return true;
  logValidationMessage(kLevelError, "Found incorrect number of found Parameters. Found %u expected %u.\n", found,
                       numParams(config));
  return false;
}

bool checkSameDatatype(const Ume_Tensor_t& a, const Ume_Tensor_t& b) {
  logValidationMessage(kLevelProgress, "Validating tensor %u and %u have the same Datatype.\n", tensorId(a),
                       tensorId(b));
  if (tensorDataType(a) == tensorDataType(b)) return true;
  logValidationMessage(kLevelError, "Tensor %u and %u have mismatching datatypes. 0x%x != 0x%x.\n", tensorId(a),
                       tensorId(b), tensorDataType(a), tensorDataType(b));
  return false;
}

bool checkSameRank(const Ume_Tensor_t& a, const Ume_Tensor_t& b) {
  logValidationMessage(kLevelProgress, "Validating tensor %u and %u have the same Rank.\n", tensorId(a), tensorId(b));
  if (tensorRank(a) == tensorRank(b)) return true;
  logValidationMessage(kLevelError, "Tensor %u and %u have mismatching rank. %u != %u", tensorId(a), tensorId(b),
                       tensorRank(a), tensorRank(b));
  return false;
}

bool checkSameShape(const Ume_Tensor_t& a, const Ume_Tensor_t& b) {
  logValidationMessage(kLevelProgress, "Validating tensor %u and %u have the same Shape.\n", tensorId(a), tensorId(b));
  // Rank is checked first, so dimensions are compared only when both lists have the same length.
  if (!checkSameRank(a, b)) return false;
  const std::vector<uint32_t> dimsA = tensorDimensions(a);
  const std::vector<uint32_t> dimsB = tensorDimensions(b);
  for (size_t i = 0; i < dimsA.size() && i < dimsB.size(); ++i) {
    if (dimsA[i] != dimsB[i]) {
      logValidationMessage(kLevelError, "Tensor %u and %u have mismatching dimension at index %u. %d != %d.\n",
                           tensorId(a), tensorId(b), static_cast<uint32_t>(i), static_cast<int32_t>(dimsA[i]),
                           static_cast<int32_t>(dimsB[i]));
      return false;
    }
  }
  return true;
}

bool checkDimensionBound(std::optional<int64_t> value, const char* param, uint32_t index) {
  if (belowDimensionBound(value)) return true;
  logValidationMessage(kLevelError, "Param %s makes dimension %u of out[0] larger than %lld.\n", param, index,
                       static_cast<long long>(kMaxDimension));
  return false;
}

bool checkExpectedDimensions(const Ume_Tensor_t& tensor, const std::vector<uint32_t>& expected,
                             const char* mismatchFormat) {
  const std::vector<uint32_t> actual = tensorDimensions(tensor);
  // Only the common prefix is compared, so rank must be checked separately. Example: expected
  // [3,4] against actual [3,5] reports index 1, expected 4, got 5.
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      logValidationMessage(kLevelError, mismatchFormat, static_cast<uint32_t>(i), expected[i], actual[i]);
      return false;
    }
  }
  return true;
}

bool checkOptionalVectorInput(const Ume_OpConfig_t& config, uint32_t position, uint32_t expectedLength, bool mayBeOne,
                              const char* mismatchFormat) {
  // The presence test comes before nextInput, so an absent optional input neither advances the
  // index nor fails.
  const Ume_Tensor_t* vector = optionalInputAt(config, position);
  if (vector == nullptr) return true;
  if (nextInput(config, position) == nullptr || !checkRank(*vector, {1})) return false;
  // Indexing [0] relies on the rank-1 check above.
  const uint32_t length = tensorDimensions(*vector)[0];
  // Example: with expectedLength 8 and mayBeOne set, lengths 8 and 1 pass and 4 fails.
  if (length == expectedLength || (mayBeOne && length == 1)) return true;
  logValidationMessage(kLevelError, mismatchFormat, length, expectedLength);
  return false;
}

const Ume_Tensor_t* firstInput(const Ume_OpConfig_t& config, const Rule& count, const Rule& rank) {
  // Opens the input phase, so it must be the first step after checkOpType.
  beginPhase(kKindInput);
  if (!checkCount(config, count)) return nullptr;
  const Ume_Tensor_t* in0 = nextInput(config, 0);
  if (in0 == nullptr || !checkRank(*in0, rank)) return nullptr;
  return in0;
}

const Ume_Tensor_t* nextWarnedInput(const Ume_OpConfig_t& config, uint32_t position, DataTypes usual) {
  const Ume_Tensor_t* input = nextInput(config, position);
  if (input == nullptr) return nullptr;
  // An unusual datatype only logs a warning; the rank check can still fail.
  warnDatatype(*input, usual);
  return checkRank(*input, Rule::atLeast(1)) ? input : nullptr;
}

bool checkNoParams(const Ume_OpConfig_t& config) {
  beginPhase(kKindParam);
  return checkCount(config, {0});
}

const Ume_Tensor_t* singleOutput(const Ume_OpConfig_t& config) {
  // Opens the output phase, so it comes after the input and param steps.
  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return nullptr;
  return nextOutput(config, 0);
}

bool checkOutputLikeInput(const Ume_OpConfig_t& config, const Ume_Tensor_t& in0, NamedFirst first) {
  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return false;
  // NamedFirst decides which tensor is named first in the datatype and shape messages.
  if (first == NamedFirst::Input) return checkSameDatatype(in0, *out0) && checkSameShape(in0, *out0);
  return checkSameDatatype(*out0, in0) && checkSameShape(*out0, in0);
}

// Signed and unsigned fixed-point types at widths 4, 8, 16 and 32.
constexpr DataTypes kFixedPointDataTypes = {UME_DATATYPE_SFIXED_POINT_4,  UME_DATATYPE_UFIXED_POINT_4,
                                            UME_DATATYPE_SFIXED_POINT_8,  UME_DATATYPE_UFIXED_POINT_8,
                                            UME_DATATYPE_UFIXED_POINT_16, UME_DATATYPE_SFIXED_POINT_16,
                                            UME_DATATYPE_UFIXED_POINT_32, UME_DATATYPE_SFIXED_POINT_32};

}  // namespace ume::core
