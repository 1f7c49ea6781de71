/*
 * Converts tensor descriptions in both directions between the application's API record and the
 * backend's IDspTensor, and validates API records before they are converted. validateApiTensorInfo
 * is the gate for both API-to-backend paths: it checks type, format, data type, rank, quantization
 * and static data, and last that the backend's tensor record size fits a u32. mapQuantization and
 * fillApiTensor are the two halves of the quantization mapping: internally, encoding definition 1
 * means defined, and encoding 0 means scale-offset and 1 per-axis. The names and per-axis pairs
 * that fillApiTensor allocates with malloc are freed by releaseConvertedApiTensor under the same
 * conditions.
 */
#include "DSP/src/ApiTensorConversion.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "DSP/src/DspDataTypes.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspStrings.hpp"
#include "api/UmeError.h"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {

constexpr uint32_t kUndefined = 0x7FFFFFFF;
constexpr uint32_t kInvalidTensor = UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;

// What the tensor's quantization becomes inside the backend.
struct MappedQuantization {
  // Definition is 1 for a defined encoding and 0 otherwise, the same code fillApiTensor tests
  // through getEncodingDefinition; encoding is 0 for scale-offset and 1 for per-axis.
  uint32_t encodingDefinition = 0;
  uint32_t quantizationEncoding = 0;
  int32_t axis = 0;
  // Points into the API record itself, so it is valid only while that record and its pair array
  // live.
  const ScaleOffsetPair* pairs = nullptr;
  uint32_t pairCount = 0;
};

// Non-fixed-point data types map to all zeros with no pairs. An implementation-generated encoding
// keeps definition 0 but passes its single scale-offset pair, and a defined encoding that is
// neither scale-offset nor per-axis yields no pairs.
MappedQuantization mapQuantization(const Ume_TensorV1_t& t) {
  MappedQuantization q;
  if (!isFixedPointDataType(fieldWord(t.dataType))) return q;
  const Ume_QuantizeParams_t& params = t.quantizeParams;
  const uint32_t definition = fieldWord(params.encodingDefinition);
  const uint32_t encoding = fieldWord(params.quantizationEncoding);
  auto onePair = [&] {
    // The pair is read in place through a reinterpret_cast, not copied.
    q.pairs = reinterpret_cast<const ScaleOffsetPair*>(&params.scaleOffsetEncoding);
    q.pairCount = 1;
  };
  if (definition == UME_DEFINITION_DEFINED) {
    if (encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
      q.encodingDefinition = 1;
      q.quantizationEncoding = 1;
      q.axis = params.axisScaleOffsetEncoding.axis;
      q.pairs = reinterpret_cast<const ScaleOffsetPair*>(params.axisScaleOffsetEncoding.scaleOffset);
      q.pairCount = params.axisScaleOffsetEncoding.numScaleOffsets;
    } else if (encoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET) {
      q.encodingDefinition = 1;
      onePair();
    }
  } else if (definition == UME_DEFINITION_IMPL_GENERATED) {
    onePair();
  }
  return q;
}

bool acceptedDataType(uint32_t dataType) {
  // UFIXED_POINT_32 has a 4-byte element size here but is still refused.
  return dspElementSize(dataType) != 0 && dataType != UME_DATATYPE_UFIXED_POINT_32;
}

// The data size a static tensor needs, in whole bytes, computed exactly:
// element bits times the product of the dimensions, rounded up to bytes.
// Saturates far above any u32 size, so an oversized shape never matches.
uint64_t exactStaticBytes(uint32_t dataType, const uint32_t* dims, uint32_t rank) {
  // The element width is dataTypeSize, a float byte count, times 8; an element size of 2.0 with
  // dimensions [3, 5] gives 15 elements, 240 bits and (240 + 7) / 8 = 30 bytes.
  const uint64_t elementBits = static_cast<uint64_t>(dataTypeSize(dataType) * 8.0f);
  constexpr uint64_t kSaturated = uint64_t{1} << 40;
  uint64_t elements = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    elements *= dims[i];
    // Returning once the running product passes 2^40 gives a result larger than any u32 dataSize,
    // so the equality test in validateStaticData fails.
    if (elements > kSaturated) return kSaturated;
  }
  return (elements * elementBits + 7) / 8;
}

uint32_t validateQuantization(const Ume_TensorV1_t& t) {
  const Ume_QuantizeParams_t& params = t.quantizeParams;
  const uint32_t definition = fieldWord(params.encodingDefinition);
  const uint32_t encoding = fieldWord(params.quantizationEncoding);
  // An implementation-generated encoding is accepted without looking at the encoding field.
  if (definition == UME_DEFINITION_IMPL_GENERATED) return 0;
  if (definition != UME_DEFINITION_DEFINED) {
    UME_DSP_LOGE("Unsupported encoding definition\n");
    return kInvalidTensor;
  }
  if (encoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET) return 0;
  if (encoding != UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    UME_DSP_LOGE("Unsupported quantization encoding\n");
    return kInvalidTensor;
  }
  const Ume_AxisScaleOffset_t& axis = params.axisScaleOffsetEncoding;
  // For rank 4 with dimensions [1, 3, 3, 8], axes 0 to 3 are accepted, and axis 3 expects 8 pairs.
  if (axis.axis < 0 || static_cast<uint32_t>(axis.axis) >= t.rank) {
    UME_DSP_LOGE("Encoding axis not within rank\n");
    return kInvalidTensor;
  }
  // A pair count that differs from the axis dimension, such as 6 pairs for that 8, only draws a
  // warning and still passes.
  if (t.dimensions[axis.axis] != axis.numScaleOffsets) {
    UME_DSP_LOGW("Mismatch number of encoding with axis at dimension\n");
  }
  return 0;
}

uint32_t validateStaticData(const Ume_TensorV1_t& t) {
  if (t.clientBuf.data == nullptr) {
    UME_DSP_LOGE("Static tensor must have valid data pointer\n");
    return kInvalidTensor;
  }
  if (t.clientBuf.dataSize == 0) {
    UME_DSP_LOGE("Static tensor must have non-zero data size\n");
    return kInvalidTensor;
  }
  // A zero dimension gives 0 bytes, which never equals the non-zero size already required above.
  if (exactStaticBytes(fieldWord(t.dataType), t.dimensions, t.rank) != t.clientBuf.dataSize) {
    UME_DSP_LOGE("Static tensor dataSize does not match dimensions\n");
    return kInvalidTensor;
  }
  return 0;
}

// Fills out with the version-1 fields of the backend tensor. The dimensions and client-buffer data
// point at what the tensor's getters return; only the caller's name and a per-axis pair array
// allocated here belong to out. A non-default data format is refused after id, name and type are
// already set, so the caller still holds the name to release.
uint32_t fillApiTensor(const IDspTensor* tensor, Ume_Tensor_t* out, char* name) {
  out->version = UME_TENSOR_VERSION_1;
  Ume_TensorV1_t& t = out->v1;
  t.id = tensor->getId();
  t.name = name;
  t.type = static_cast<Ume_TensorType_t>(toApiTensorType(tensor->getType()));
  if (tensor->getDataFormat() != 0) {
    UME_DSP_LOGE("The dsp tensor has error data format.\n");
    return kInvalidTensor;
  }
  t.dataFormat = 0;
  t.dataType = static_cast<Ume_DataType_t>(tensor->getDataType());
  const std::vector<uint32_t>& dims = tensor->getDimensions();
  t.rank = static_cast<uint32_t>(dims.size());
  t.dimensions = dims.empty() ? nullptr : const_cast<uint32_t*>(dims.data());
  t.memType = UME_TENSORMEMTYPE_RAW;
  t.clientBuf.data = const_cast<void*>(tensor->getData());
  t.clientBuf.dataSize = tensor->getDataSize();
  // Only fixed-point types carry quantization into the record.
  if (!isFixedPointDataType(t.dataType)) return 0;

  Ume_QuantizeParams_t& q = t.quantizeParams;
  const ScaleOffsetPair* pairs = tensor->getScaleOffsets();
  const uint32_t count = tensor->getNumScaleOffsets();
  // The pair is held in the scale-offset member, and the record says so: a
  // reader of the binary info keeps the pair by its encoding, whatever the
  // definition.
  auto firstPair = [&] {
    if (pairs == nullptr) return;
    q.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    q.scaleOffsetEncoding = Ume_ScaleOffset_t{pairs[0].scale, pairs[0].offset};
  };
  // Any internal definition other than 1 becomes implementation-generated and still carries the
  // first pair when there is one.
  if (tensor->getEncodingDefinition() != 1) {
    q.encodingDefinition = UME_DEFINITION_IMPL_GENERATED;
    firstPair();
    return 0;
  }
  q.encodingDefinition = UME_DEFINITION_DEFINED;
  switch (tensor->getQuantizationEncoding()) {
    case 0:
      q.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
      firstPair();
      break;
    case 1: {
      q.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
      q.axisScaleOffsetEncoding.axis = tensor->getAxis();
      q.axisScaleOffsetEncoding.numScaleOffsets = count;
      q.axisScaleOffsetEncoding.scaleOffset = nullptr;
      if (pairs != nullptr) {
        // The per-axis pairs are copied into a malloc'd array that releaseConvertedApiTensor
        // frees; with null pairs the record keeps the count but a null array.
        auto* copy = static_cast<Ume_ScaleOffset_t*>(std::malloc(sizeof(Ume_ScaleOffset_t) * count));
        if (copy == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
        std::memcpy(copy, pairs, sizeof(Ume_ScaleOffset_t) * count);
        q.axisScaleOffsetEncoding.scaleOffset = copy;
      }
      break;
    }
    // Any other internal encoding leaves the definition defined but the encoding undefined, with
    // no pairs.
    default: q.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED; break;
  }
  return 0;
}

}  // namespace

// Maps API tensor types to backend types; toApiTensorType below reverses it for the six known
// types, and an unknown code here gives 0x7FFFFFFF.
uint32_t toDspTensorType(uint32_t applicationType) {
  switch (applicationType) {
    case UME_TENSOR_TYPE_APP_WRITE: return kDspTensorAppWrite;
    case UME_TENSOR_TYPE_APP_READ: return kDspTensorAppRead;
    case UME_TENSOR_TYPE_APP_READWRITE: return kDspTensorAppReadWrite;
    case UME_TENSOR_TYPE_NATIVE: return kDspTensorNative;
    case UME_TENSOR_TYPE_STATIC: return kDspTensorStatic;
    case UME_TENSOR_TYPE_NULL: return kDspTensorNull;
    default: return kUndefined;
  }
}

uint32_t toApiTensorType(uint32_t dspType) {
  switch (dspType) {
    case kDspTensorNative: return UME_TENSOR_TYPE_NATIVE;
    case kDspTensorAppRead: return UME_TENSOR_TYPE_APP_READ;
    case kDspTensorAppWrite: return UME_TENSOR_TYPE_APP_WRITE;
    case kDspTensorAppReadWrite: return UME_TENSOR_TYPE_APP_READWRITE;
    case kDspTensorStatic: return UME_TENSOR_TYPE_STATIC;
    case kDspTensorNull: return UME_TENSOR_TYPE_NULL;
    default: return UME_TENSOR_TYPE_UNDEFINED;
  }
}

// Byte size per element of the data types the backend stores; 0 marks a type it does not store,
// which acceptedDataType and computeDataSize both treat as unsupported.
uint32_t dspElementSize(uint32_t dataType) {
  switch (dataType) {
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_SFIXED_POINT_8:
    case UME_DATATYPE_UFIXED_POINT_8:
    case UME_DATATYPE_BOOL_8: return 1;
    case UME_DATATYPE_FLOAT_16:
    case UME_DATATYPE_SFIXED_POINT_16:
    case UME_DATATYPE_UFIXED_POINT_16: return 2;
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_FLOAT_32:
    case UME_DATATYPE_SFIXED_POINT_32:
    case UME_DATATYPE_UFIXED_POINT_32: return 4;
    default: return 0;
  }
}

// Multiplies the element size by every dimension in 64 bits, giving 0 when the type is unsupported
// or the size passes UINT32_MAX; rank 0 gives the element size. UINT_8 with [1, 224, 224, 3] gives
// 150528 bytes.
uint32_t computeDataSize(uint32_t dataType, const uint32_t* dims, uint32_t rank) {
  uint64_t bytes = dspElementSize(dataType);
  for (uint32_t i = 0; i < rank && bytes != 0; ++i) {
    bytes *= dims[i];
    if (bytes > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(bytes);
}

uint32_t computeDataSize(uint32_t dataType, const std::vector<uint32_t>& dims) {
  return computeDataSize(dataType, dims.data(), static_cast<uint32_t>(dims.size()));
}

// Returns 0 for an accepted record or UME_TENSOR_ERROR_INVALID_TENSOR_PARAM. A NULL-type tensor
// passes before any other field is read, and any type code numerically above NULL's is refused.
uint32_t validateApiTensorInfo(const Ume_Tensor_t& tensor) {
  if (!isTensorV1(tensor)) return kInvalidTensor;
  const Ume_TensorV1_t& t = tensor.v1;
  const uint32_t type = fieldWord(t.type);
  const uint32_t dataType = fieldWord(t.dataType);
  if (type == UME_TENSOR_TYPE_NULL) return 0;
  if (type > UME_TENSOR_TYPE_NULL) return kInvalidTensor;
  if (t.dataFormat != 0) {
    UME_DSP_LOGE("Expected default data format type\n");
    return kInvalidTensor;
  }
  if (!acceptedDataType(dataType)) {
    UME_DSP_LOGE("Unsupported data type %lu\n", static_cast<unsigned long>(dataType));
    return kInvalidTensor;
  }
  // Refusing rank 0 means every accepted non-NULL tensor has at least one dimension for the axis
  // and static-size checks.
  if (t.rank == 0) {
    UME_DSP_LOGE("Invalid tensor rank\n");
    return kInvalidTensor;
  }
  if (t.dimensions == nullptr) {
    UME_DSP_LOGE("Invalid dimensions passed\n");
    return kInvalidTensor;
  }
  if (isFixedPointDataType(dataType) && validateQuantization(t) != 0) return kInvalidTensor;
  const bool isStatic = type == UME_TENSOR_TYPE_STATIC;
  if (isStatic && validateStaticData(t) != 0) return kInvalidTensor;
  // The tensor record carries every pair, dimension and static byte: a
  // description whose record would not fit a u32 size is refused here
  // rather than written into a buffer sized by a wrapped sum.
  const uint64_t recordBytes =
      tensorRecordBytes(mapQuantization(t).pairCount, t.rank, isStatic ? t.clientBuf.dataSize : 0);
  // The pair count comes from mapQuantization, so an implementation-generated or scale-offset
  // encoding counts one pair and a non-fixed-point type counts none.
  if (!flatSizeField(recordBytes)) {
    UME_DSP_LOGE("Tensor record of %llu bytes exceeds UINT32_MAX\n", static_cast<unsigned long long>(recordBytes));
    return kInvalidTensor;
  }
  return 0;
}

// On success *out takes ownership of a new tensor; on any failure *out is left unchanged and the
// unique_ptr destroys the partial tensor.
uint32_t convertApiTensorToDspTensor(const Ume_Tensor_t& tensor, IDspTensor** out) {
  if (validateApiTensorInfo(tensor) != 0) {
    UME_DSP_LOGE("fail to validateApiTensorInfo(&tensorInfo)\n");
    return kInvalidTensor;
  }
  if (out == nullptr) {
    UME_DSP_LOGE("dspTensor is nullptr\n");
    return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
  const Ume_TensorV1_t& t = tensor.v1;
  const uint32_t type = fieldWord(t.type);
  uint32_t status = 0;
  std::unique_ptr<IDspTensor> made;
  // A NULL-type tensor is made from its id alone, without data type, shape or quantization.
  if (type == UME_TENSOR_TYPE_NULL) {
    made.reset(createNullDspTensor(t.id));
  } else {
    const MappedQuantization q = mapQuantization(t);
    made.reset(createDspTensor(toDspTensorType(type), t.id, 0, fieldWord(t.dataType), q.encodingDefinition,
                               q.quantizationEncoding, q.axis, q.pairs, q.pairCount, t.dimensions, t.rank,
                               fieldWord(t.memType)));
  }
  if (!made) {
    UME_DSP_LOGE("fail to create IDspTensor\n");
    status = UME_COMMON_ERROR_MEM_ALLOC;
  } else if (type == UME_TENSOR_TYPE_STATIC && made->setData(t.clientBuf.data, t.clientBuf.dataSize) != 0) {
    UME_DSP_LOGE("fail to set static data\n");
    made.reset();
    status = UME_COMMON_ERROR_MEM_ALLOC;
  }
  UME_DSP_LOGI("exits with %u\n", status);
  if (status == 0) *out = made.release();
  return status;
}

// Validates the record and gives back a copy of it with the client buffer cleared; out is left
// unchanged when validation fails.
uint32_t checkApiTensor(const Ume_Tensor_t& tensor, Ume_Tensor_t* out) {
  if (validateApiTensorInfo(tensor) != 0) {
    UME_DSP_LOGE("fail to validateApiTensorInfo(&tensorInfo)\n");
    return kInvalidTensor;
  }
  if (out == nullptr) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  const Ume_TensorV1_t& t = tensor.v1;
  *out = Ume_Tensor_t{};
  out->version = UME_TENSOR_VERSION_1;
  // A whole-record copy keeps every enum word as the application stored it.
  out->v1 = t;
  out->v1.clientBuf = Ume_ClientBuffer_t{};
  return 0;
}

uint32_t convertDspTensorToApiTensor(const IDspTensor* tensor, Ume_Tensor_t* out) {
  if (tensor == nullptr || out == nullptr) {
    UME_DSP_LOGE("dspTensor is nullptr\n");
    return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
  // The name is the id in decimal, allocated by duplicateString and released by
  // releaseConvertedApiTensor.
  char* name = duplicateString(std::to_string(tensor->getId()).c_str(), 16);
  if (name == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
  return fillApiTensor(tensor, out, name);
}

uint32_t convertDspTensorToNamedApiTensor(const IDspTensor* tensor, Ume_Tensor_t* out, const char* name) {
  const uint32_t status = convertDspTensorToApiTensor(tensor, out);
  if (out == nullptr || tensor == nullptr) return status;
  // The id name from the conversion is replaced by a copy of name, or of an empty string for null,
  // even when the conversion reported an error.
  char* copy = duplicateString(name != nullptr ? name : "", SIZE_MAX);
  // If the copy fails the id name stays in place, and an otherwise successful call reports an
  // allocation error.
  if (copy == nullptr) return status != 0 ? status : uint32_t{UME_COMMON_ERROR_MEM_ALLOC};
  std::free(const_cast<char*>(out->v1.name));
  out->v1.name = copy;
  return status;
}

// Frees only what fillApiTensor allocates: the name and, for a fixed-point record with a defined
// per-axis encoding, the pair array. Dimensions and data are left alone because fillApiTensor does
// not allocate them.
void releaseConvertedApiTensor(Ume_Tensor_t* tensor) {
  if (tensor == nullptr || tensor->version != UME_TENSOR_VERSION_1) return;
  Ume_TensorV1_t& t = tensor->v1;
  std::free(const_cast<char*>(t.name));
  t.name = nullptr;
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  if (isFixedPointDataType(t.dataType) && q.encodingDefinition == UME_DEFINITION_DEFINED &&
      q.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    std::free(t.quantizeParams.axisScaleOffsetEncoding.scaleOffset);
    t.quantizeParams.axisScaleOffsetEncoding.scaleOffset = nullptr;
  }
}

}  // namespace ume::dsp
