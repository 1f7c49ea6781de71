/*
 * Turns an application's tensor record into C declarations for the replay program and appends its
 * raw payload to the saver's data. writeTensor declares the helpers first (dimensions array,
 * quantisation parameters with any per-channel arrays, client buffer, the v1 body) and the
 * Ume_Tensor_t last, so each name is declared before an initialiser uses it. Data-type codes map
 * to a C element type and size through a fixed table. Each check returns its status at the first
 * failing step, leaving whatever was already declared in the stream.
 */
#include "Tools/Saver/TensorWriter.hpp"

#include <algorithm>
#include <vector>

#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "Tools/Saver/SaverObjects.hpp"
#include "api/UmeError.h"
#include "common/RecordFields.hpp"

namespace ume::saver {

namespace {

// One row per data-type code: the C type name written into the program and the element size in
// bytes used to split and pad the payload.
struct ElementType {
  uint32_t code;
  const char* cType;
  uint64_t size;
};

// 4-bit fixed point has no C type: its packed bytes go into a byte array.
constexpr ElementType kElementTypes[] = {
    {0x008, "int8_t", 1},   {0x016, "int16_t", 2},  {0x032, "int32_t", 4},  {0x064, "int64_t", 8},
    {0x108, "uint8_t", 1},  {0x116, "uint16_t", 2}, {0x132, "uint32_t", 4}, {0x164, "uint64_t", 8},
    {0x232, "float", 4},    {0x264, "double", 8},   {0x304, "uint8_t", 1},  {0x308, "int8_t", 1},
    {0x316, "int16_t", 2},  {0x332, "int32_t", 4},  {0x404, "uint8_t", 1},  {0x408, "uint8_t", 1},
    {0x416, "uint16_t", 2}, {0x432, "uint32_t", 4},
};

// The scale goes through formatFloat and the offset through toText, between braces and separated
// by a comma.
std::string scaleOffsetText(const Ume_ScaleOffset_t& pair) {
  return "{" + formatFloat(pair.scale) + ", " + toText(pair.offset) + "}";
}

// Logs the array name and its entry count, then refuses the tensor as not supported.
uint64_t refuseNullChannels(const char* array, uint32_t count) {
  saverLog(UME_LOG_LEVEL_ERROR, "Per-channel quantization array %s is NULL while it holds %u entries", array, count);
  return UME_COMMON_ERROR_NOT_SUPPORTED;
}

// The payload padded with zeros to whole elements, so that the array the
// program declares is as large as the size the record declares.
bool appendPayload(Saver& saver, const void* data, uint32_t dataSize, uint64_t elementSize) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Example: 10 bytes of 4-byte elements give whole = 8, written as 2 elements, then the 2
  // remaining bytes followed by 2 zeros as a third; an empty payload writes nothing and succeeds.
  const uint64_t whole = dataSize - dataSize % elementSize;
  if (whole != 0 && !saver.writeData(bytes, elementSize, whole / elementSize)) return false;
  if (whole == dataSize) return true;
  std::vector<uint8_t> last(elementSize, 0);
  std::copy(bytes + whole, bytes + dataSize, last.begin());
  return saver.writeData(last.data(), elementSize, 1);
}

}  // namespace

// Linear search over the table; on no match cType and elementSize keep what they held, the code is
// logged and kInvalidDataType comes back.
uint64_t dataTypeToCType(uint32_t code, std::string& cType, uint64_t& elementSize) {
  for (const ElementType& type : kElementTypes) {
    if (type.code == code) {
      cType = type.cType;
      elementSize = type.size;
      return UME_SUCCESS;
    }
  }
  saverLog(UME_LOG_LEVEL_ERROR, "Invalid Ume_DataType_t provided: %ld", static_cast<long>(code));
  return kInvalidDataType;
}

uint64_t writeQuantizeParams(const Ume_QuantizeParams_t& params, const std::string& name, CodeStream& s) {
  // Every enum word is written as the application stored it, whatever it holds.
  const uint32_t encodingWord = fieldWord(params.quantizationEncoding);
  const std::string definition =
      "(Ume_Definition_t)" + toText(static_cast<int32_t>(fieldWord(params.encodingDefinition)));
  const std::string encoding = "(Ume_QuantizationEncoding_t)" + toText(static_cast<int32_t>(encodingWord));
  std::string unionText;
  // Each case builds the designated initialiser for the union member matching the encoding;
  // per-channel arrays are declared before the params struct that refers to them.
  switch (encodingWord) {
    case UME_QUANTIZATION_ENCODING_SCALE_OFFSET:
      unionText = ".scaleOffsetEncoding = " + scaleOffsetText(params.scaleOffsetEncoding);
      break;
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
      const Ume_AxisScaleOffset_t& axis = params.axisScaleOffsetEncoding;
      // A null array is refused only when it claims entries; null with zero entries declares an
      // empty array.
      if (axis.scaleOffset == nullptr && axis.numScaleOffsets != 0) {
        return refuseNullChannels("scaleOffset", axis.numScaleOffsets);
      }
      std::vector<std::string> pairs;
      for (uint32_t i = 0; i < axis.numScaleOffsets; ++i) pairs.push_back(scaleOffsetText(axis.scaleOffset[i]));
      const std::string arrayName = name + "_scaleOffsets";
      const std::string recordName = name + "_axisScaleOffset";
      declareArray(s, "Ume_ScaleOffset_t", arrayName, pairs);
      declareStruct(s, "Ume_AxisScaleOffset_t", recordName,
                    {toText(axis.axis), toText(axis.numScaleOffsets), arrayName});
      unionText = ".axisScaleOffsetEncoding = " + recordName;
      break;
    }
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
      const Ume_BwScaleOffset_t& bw = params.bwScaleOffsetEncoding;
      unionText = ".bwScaleOffsetEncoding = {" + toText(bw.bitwidth) + ", " + formatFloat(bw.scale) + ", " +
                  toText(bw.offset) + "}";
      break;
    }
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
      const Ume_BwAxisScaleOffset_t& bw = params.bwAxisScaleOffsetEncoding;
      // Null scales with zero elements yield an empty float array rather than an error.
      if (bw.numElements != 0 && bw.scales == nullptr) return refuseNullChannels("scales", bw.numElements);
      const std::string recordName = name + "_bwAxisScaleOffset";
      const std::string scalesName = recordName + "_scales";
      const std::string offsetsName = recordName + "_offsets";
      declareArray(
          s, "float", scalesName,
          bw.numElements == 0 ? std::vector<float>{} : std::vector<float>(bw.scales, bw.scales + bw.numElements));
      // Without offsets a backend reads zeros: the program gets them
      // written out, so that its replay is given what the backend read.
      declareArray(s, "int32_t", offsetsName,
                   bw.offsets == nullptr ? std::vector<int32_t>(bw.numElements, 0)
                                         : std::vector<int32_t>(bw.offsets, bw.offsets + bw.numElements));
      declareStruct(s, "Ume_BwAxisScaleOffset_t", recordName,
                    {toText(bw.bitwidth), toText(bw.axis), toText(bw.numElements), scalesName, offsetsName});
      unionText = ".bwAxisScaleOffsetEncoding = " + recordName;
      break;
    }
    // An undefined encoding still gets a zeroed scale-offset member, so the union is initialised.
    case UME_QUANTIZATION_ENCODING_UNDEFINED: unionText = ".scaleOffsetEncoding = {0.0, 0}"; break;
    default:
      // Any other encoding word is refused before the params struct is declared.
      saverLog(UME_LOG_LEVEL_ERROR, "Unsupported quantization encoding: %d.\n", static_cast<int>(encodingWord));
      return UME_COMMON_ERROR_NOT_SUPPORTED;
  }
  declareStruct(s, "Ume_QuantizeParams_t", name, {definition, encoding, unionText});
  return UME_SUCCESS;
}

uint64_t writeTensor(Saver& saver, const Ume_Tensor_t& tensor, const std::string& name, CodeStream& s,
                     const std::string& fileVar, const SaverGraph* graph) {
  // isTensorV1 decides both whether dims are read and whether quantisation comes from the record
  // or from the undefined params built below.
  const bool v1 = isTensorV1(tensor);
  std::string dims = "NULL";
  if (v1 && tensor.v1.dimensions != nullptr) {
    std::vector<std::string> values;
    for (uint32_t i = 0; i < tensor.v1.rank; ++i) values.push_back(toText(tensor.v1.dimensions[i]));
    dims = name + "_dims";
    declareArray(s, "uint32_t", dims, values);
  }
  // A record of another version still gets an undefined Ume_QuantizeParams_t declared, and only
  // then is refused by the version check.
  Ume_QuantizeParams_t undefined{};
  undefined.encodingDefinition = UME_DEFINITION_UNDEFINED;
  undefined.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  const std::string quantizeName = name + "_quantizeParams";
  if (const uint64_t status = writeQuantizeParams(v1 ? tensor.v1.quantizeParams : undefined, quantizeName, s)) {
    return status;
  }
  if (!v1) {
    saverLog(UME_LOG_LEVEL_ERROR, "Unsupported tensor version: %d.\n", static_cast<int>(fieldWord(tensor.version)));
    return UME_COMMON_ERROR_NOT_SUPPORTED;
  }
  const Ume_TensorV1_t& t = tensor.v1;
  const uint32_t dataType = fieldWord(t.dataType);
  // Only raw client-buffer memory is written; any other memory type is rejected as an invalid
  // tensor.
  if (fieldWord(t.memType) != UME_TENSORMEMTYPE_RAW) {
    saverLog(UME_LOG_LEVEL_ERROR, "Failed to parse Ume_Tensor_t, MemHandle is not supported.");
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  const std::string clientBuf = name + "_clientBuf";
  if (t.clientBuf.data != nullptr) {
    std::string cType;
    uint64_t elementSize = 0;
    if (const uint64_t status = dataTypeToCType(dataType, cType, elementSize)) return status;
    // A partial last element is padded to a whole one rather than dropped.
    const uint64_t count = (uint64_t{t.clientBuf.dataSize} + elementSize - 1) / elementSize;
    if (dataType == UME_DATATYPE_SFIXED_POINT_4 || dataType == UME_DATATYPE_UFIXED_POINT_4) {
      s.writeLine(
          "// Reading 4-bit fixed point tensor data into a byte array since there is not a native 4-bit datatype.");
    }
    // The array declaration goes into the stream before the payload is appended, so a failed
    // append returns kContextWriteFailed with the declaration already written.
    declareStaticArrayFromData(s, cType, name + "_data", elementSize, count, fileVar);
    declareStruct(s, "Ume_ClientBuffer_t", clientBuf, {"(void*)" + name + "_data", toText(t.clientBuf.dataSize)});
    if (!appendPayload(saver, t.clientBuf.data, t.clientBuf.dataSize, elementSize)) {
      return kContextWriteFailed;
    }
  } else {
    // A null buffer declares a NULL, zero-size client buffer and skips the data-type lookup, so an
    // unknown type is not refused here.
    declareStruct(s, "Ume_ClientBuffer_t", clientBuf, {"NULL", "0"});
  }
  // When the context registered this id, the program reads it from that tensor variable's v1.id
  // instead of writing the recorded number; otherwise the number goes in as a literal.
  const std::string* variable = graph != nullptr ? graph->findTensorName(t.id) : nullptr;
  const std::string idText = variable != nullptr ? *variable + ".v1.id" : toText(t.id);
  declareStruct(s, "Ume_TensorV1_t", name + "_v1",
                {idText, cStringLiteral(t.name), "(Ume_TensorType_t)" + toText(static_cast<int32_t>(fieldWord(t.type))),
                 toText(t.dataFormat), "(Ume_DataType_t)" + toText(static_cast<int32_t>(dataType)), quantizeName,
                 toText(t.rank), dims, "(Ume_TensorMemType_t)" + toText(static_cast<int32_t>(fieldWord(t.memType))),
                 // The buffer is a member of an unnamed union: designated,
                 // so the initialiser needs no inner braces.
                 ".clientBuf = " + clientBuf});
  // Declared last, after its _v1 body, so the designated .v1 member refers to a struct already
  // defined.
  declareStruct(
      s, "Ume_Tensor_t", name,
      {"(Ume_TensorVersion_t)" + toText(static_cast<int32_t>(fieldWord(tensor.version))), ".v1 = " + name + "_v1"});
  return UME_SUCCESS;
}

}  // namespace ume::saver
