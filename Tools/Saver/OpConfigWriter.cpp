/*
 * Writes C declarations that rebuild an op config in the replay source, innermost first so each
 * struct can name what it refers to. writeOpConfig declares every parameter through writeParam (a
 * scalar struct or a tensor, then the Ume_Param_t itself), then the parameter array, then the
 * input and output lists through writeTensorList. Last come the version-1 body and the outer
 * Ume_OpConfig_t. The first failing step returns its status and leaves whatever was already
 * written in the stream. opConfigVariableName picks a base name from the config as graph nodes do,
 * but without a graph prefix.
 */
#include "Tools/Saver/OpConfigWriter.hpp"

#include <vector>

#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "Tools/Saver/TensorWriter.hpp"
#include "api/UmeError.h"
#include "common/RecordFields.hpp"

namespace ume::saver {

namespace {

// Member and value text of a scalar, or false for a type without one.
bool scalarValue(const Ume_Scalar_t& scalar, std::string& text) {
  // Sets text only on success; each case writes one designated initializer for the union member
  // matching dataType. The 8- and 16-bit members are widened to 32 bits before toText, so an int8
  // value of -3 gives ".int8Value = -3".
  switch (fieldWord(scalar.dataType)) {
    case UME_DATATYPE_INT_8: text = ".int8Value = " + toText(int32_t{scalar.int8Value}); return true;
    case UME_DATATYPE_INT_16: text = ".int16Value = " + toText(int32_t{scalar.int16Value}); return true;
    case UME_DATATYPE_INT_32: text = ".int32Value = " + toText(scalar.int32Value); return true;
    case UME_DATATYPE_UINT_8: text = ".uint8Value = " + toText(uint32_t{scalar.uint8Value}); return true;
    case UME_DATATYPE_UINT_16: text = ".uint16Value = " + toText(uint32_t{scalar.uint16Value}); return true;
    case UME_DATATYPE_UINT_32: text = ".uint32Value = " + toText(scalar.uint32Value); return true;
    case UME_DATATYPE_FLOAT_32: text = ".floatValue = " + formatFloat(scalar.floatValue); return true;
    case UME_DATATYPE_BOOL_8: text = ".bool8Value = " + toText(uint32_t{scalar.bool8Value}); return true;
    case UME_DATATYPE_STRING: text = ".stringValue = " + cStringLiteral(scalar.stringValue); return true;
    default: return false;
  }
}

// The tensors of one operand list, each followed by an empty line, then
// their array (or the null declaration without a list).
uint64_t writeTensorList(Saver& saver, const Ume_Tensor_t* tensors, uint32_t count, const std::string& base,
                         const std::string& arrayName, CodeStream& s, const SaverGraph* graph) {
  // A null pointer gives a null declaration whatever the count, so count is read only when tensors
  // are present.
  if (tensors == nullptr) {
    declareNull(s, "Ume_Tensor_t*", arrayName);
    return UME_SUCCESS;
  }
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    // Names come straight from the base with no uniqueness step: base "conv_input_" gives
    // "conv_input_0", "conv_input_1" and so on.
    names.push_back(base + toText(i));
    if (const uint64_t status = writeTensor(saver, tensors[i], names.back(), s, "fp", graph)) return status;
    s.writeBlankLine();
  }
  declareArray(s, "Ume_Tensor_t", arrayName, names);
  return UME_SUCCESS;
}

}  // namespace

uint64_t writeParam(Saver& saver, const Ume_Param_t& param, const std::string& name, CodeStream& s,
                    const SaverGraph* graph) {
  // Filled by the chosen case with the union member's initializer. The Ume_Param_t itself is
  // declared last, after the struct or tensor it names.
  std::string unionText;
  const uint32_t paramType = fieldWord(param.paramType);
  switch (paramType) {
    case UME_PARAMTYPE_SCALAR: {
      const uint32_t scalarType = fieldWord(param.scalarParam.dataType);
      std::string value;
      if (!scalarValue(param.scalarParam, value)) {
        saverLog(UME_LOG_LEVEL_ERROR, "Invalid Ume_DataType_t provided: %ld", static_cast<long>(scalarType));
        return UME_BACKEND_ERROR_INVALID_ARGUMENT;
      }
      // Example: param "p" of type int32 with value 5 declares "p_scalar" with the type cast and
      // ".int32Value = 5". It then declares "p" with ".scalarParam = p_scalar".
      const std::string scalarName = name + "_scalar";
      declareStruct(s, "Ume_Scalar_t", scalarName,
                    {"(Ume_DataType_t)" + toText(static_cast<int32_t>(scalarType)), value});
      unionText = ".scalarParam = " + scalarName;
      break;
    }
    case UME_PARAMTYPE_TENSOR: {
      const std::string tensorName = name + "_tensor";
      if (const uint64_t status = writeTensor(saver, param.tensorParam, tensorName, s, "fp", graph)) return status;
      unionText = ".tensorParam = " + tensorName;
      break;
    }
    default:
      saverLog(UME_LOG_LEVEL_ERROR, "Invalid Ume_ParamType_t provided: %ld\n", static_cast<long>(paramType));
      return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  }
  declareStruct(s, "Ume_Param_t", name,
                {"(Ume_ParamType_t)" + toText(static_cast<int32_t>(paramType)), cStringLiteral(param.name), unionText});
  return UME_SUCCESS;
}

uint64_t writeOpConfig(Saver& saver, const Ume_OpConfig_t& opConfig, const std::string& name, CodeStream& s,
                       const SaverGraph* graph) {
  const bool v1 = isOpConfigV1(opConfig);
  // A non-v1 config gets a zeroed body, so its list pointers are null. Only null declarations are
  // written before the version check below rejects it with UME_COMMON_ERROR_NOT_SUPPORTED.
  const Ume_OpConfigV1_t body = v1 ? opConfig.v1 : Ume_OpConfigV1_t{};
  const std::string params = name + "_params";
  // numOfParams is read only when params is non-null; a null pointer gives a null declaration
  // whatever the count.
  if (body.params != nullptr) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < body.numOfParams; ++i) {
      names.push_back(name + "_param_" + toText(i));
      if (const uint64_t status = writeParam(saver, body.params[i], names.back(), s, graph)) return status;
      s.writeBlankLine();
    }
    declareArray(s, "Ume_Param_t", params, names);
  } else {
    declareNull(s, "Ume_Param_t*", params);
  }
  const std::string inputs = name + "_inputs";
  const std::string outputs = name + "_outputs";
  if (const uint64_t status =
          writeTensorList(saver, body.inputTensors, body.numOfInputs, name + "_input_", inputs, s, graph)) {
    return status;
  }
  if (const uint64_t status =
          writeTensorList(saver, body.outputTensors, body.numOfOutputs, name + "_output_", outputs, s, graph)) {
    return status;
  }
  if (!v1) {
    saverLog(UME_LOG_LEVEL_ERROR, "Unsupported opconfig version: %d.\n", static_cast<int>(fieldWord(opConfig.version)));
    return UME_COMMON_ERROR_NOT_SUPPORTED;
  }
  // Positional initializers in the order name, packageName, typeName, then each count just before
  // the variable it counts.
  declareStruct(
      s, "Ume_OpConfigV1_t", name + "_v1",
      {cStringLiteral(body.name), cStringLiteral(body.packageName), cStringLiteral(body.typeName),
       toText(body.numOfParams), params, toText(body.numOfInputs), inputs, toText(body.numOfOutputs), outputs});
  declareStruct(
      s, "Ume_OpConfig_t", name,
      {"(Ume_OpConfigVersion_t)" + toText(static_cast<int32_t>(fieldWord(opConfig.version))), ".v1 = " + name + "_v1"});
  return UME_SUCCESS;
}

std::string opConfigVariableName(Saver& saver, const Ume_OpConfig_t& opConfig) {
  const char* opName = isOpConfigV1(opConfig) ? opConfig.v1.name : nullptr;
  return saver.makeVariableName(opName != nullptr ? sanitizeIdentifier(opName) : "opConfig");
}

}  // namespace ume::saver
