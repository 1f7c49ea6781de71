/* Tensor records and their quantization. */
#ifndef UME_TENSOR_H
#define UME_TENSOR_H

#include "UmeCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  UME_TENSOR_TYPE_APP_WRITE = 0,
  UME_TENSOR_TYPE_APP_READ = 1,
  UME_TENSOR_TYPE_APP_READWRITE = 2,
  UME_TENSOR_TYPE_NATIVE = 3,
  UME_TENSOR_TYPE_STATIC = 4,
  UME_TENSOR_TYPE_NULL = 5,
  UME_TENSOR_TYPE_UNDEFINED = 0x7FFFFFFF
} Ume_TensorType_t;

typedef enum {
  UME_TENSORMEMTYPE_RAW = 0,
  UME_TENSORMEMTYPE_MEMHANDLE = 1,
  UME_TENSORMEMTYPE_UNDEFINED = 0x7FFFFFFF
} Ume_TensorMemType_t;

typedef enum { UME_TENSOR_DATA_FORMAT_FLAT_BUFFER = 0 } Ume_TensorDataFormat_t;

typedef enum {
  UME_DEFINITION_IMPL_GENERATED = 0,
  UME_DEFINITION_DEFINED = 1,
  UME_DEFINITION_UNDEFINED = 0x7FFFFFFF
} Ume_Definition_t;

typedef enum {
  UME_QUANTIZATION_ENCODING_SCALE_OFFSET = 0,
  UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET = 1,
  UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET = 2,
  UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET = 3,
  UME_QUANTIZATION_ENCODING_UNDEFINED = 0x7FFFFFFF
} Ume_QuantizationEncoding_t;

/* real = scale * (quantized + offset): offset is the negated zero point. */
typedef struct {
  /* For example, scale 0.5 and offset -128 map a quantized 130 to 0.5 × (130 − 128) = 1.0, and a
     quantized 128 to 0. */
  float scale;
  int32_t offset;
} Ume_ScaleOffset_t;

/* 16 bytes: the axis, the count of entries, then the pointer to numScaleOffsets scale/offset pairs
   of 8 bytes each. */
typedef struct {
  int32_t axis;
  uint32_t numScaleOffsets;
  Ume_ScaleOffset_t* scaleOffset;
} Ume_AxisScaleOffset_t;

typedef struct {
  uint32_t bitwidth;
  float scale;
  int32_t offset;
} Ume_BwScaleOffset_t;

/* bitwidth, axis and numElements take 12 bytes. Padding of 4 follows, so scales sits at 16 and
   offsets at 24, for the asserted 32. */
typedef struct {
  uint32_t bitwidth;
  int32_t axis;
  uint32_t numElements;
  float* scales;
  int32_t* offsets;
} Ume_BwAxisScaleOffset_t;

typedef struct {
  Ume_Definition_t encodingDefinition;
  Ume_QuantizationEncoding_t quantizationEncoding;
  /* The union is as large as its 32-byte widest member and starts at 8 after the two 4-byte enums.
     The record is therefore 40 bytes. */
  union {
    Ume_ScaleOffset_t scaleOffsetEncoding;
    Ume_AxisScaleOffset_t axisScaleOffsetEncoding;
    Ume_BwScaleOffset_t bwScaleOffsetEncoding;
    Ume_BwAxisScaleOffset_t bwAxisScaleOffsetEncoding;
  };
} Ume_QuantizeParams_t;

/* A pointer plus a 32-bit size and 4 bytes of padding make 16 bytes, so a buffer's size fits in an
   unsigned 32-bit value. */
typedef struct {
  void* data;
  uint32_t dataSize;
} Ume_ClientBuffer_t;

typedef struct {
  uint32_t id;
  const char* name;
  Ume_TensorType_t type;
  /* This is a plain 32-bit word rather than Ume_TensorDataFormat_t, and flat buffer, 0, is the
     only format declared. */
  uint32_t dataFormat;
  /* dataType ends at 28, so 4 bytes of padding follow and the quantization record, which holds
     pointers, starts 8-aligned at 32. */
  Ume_DataType_t dataType;
  Ume_QuantizeParams_t quantizeParams;
  /* The 40-byte quantization record ends at 72, where rank begins. dimensions is then 8-aligned at
     80. */
  uint32_t rank;
  uint32_t* dimensions;
  /* memType at 88 is followed by padding, so the 16-byte union sits at 96 and the record ends at
     112. */
  Ume_TensorMemType_t memType;
  union {
    Ume_ClientBuffer_t clientBuf;
    Ume_MemHandle_t memHandle;
  };
} Ume_TensorV1_t;

typedef enum { UME_TENSOR_VERSION_1 = 1, UME_TENSOR_VERSION_UNDEFINED = 0x7FFFFFFF } Ume_TensorVersion_t;

typedef struct {
  Ume_TensorVersion_t version;
  union {
    Ume_TensorV1_t v1;
  };
} Ume_Tensor_t;

UME_STATIC_ASSERT(sizeof(Ume_ScaleOffset_t) == 8, "Ume_ScaleOffset_t layout");
UME_STATIC_ASSERT(sizeof(Ume_BwAxisScaleOffset_t) == 32, "Ume_BwAxisScaleOffset_t layout");
UME_STATIC_ASSERT(sizeof(Ume_QuantizeParams_t) == 40, "Ume_QuantizeParams_t layout");
UME_STATIC_ASSERT(offsetof(Ume_QuantizeParams_t, scaleOffsetEncoding) == 8, "quantization union offset");
UME_STATIC_ASSERT(sizeof(Ume_ClientBuffer_t) == 16, "Ume_ClientBuffer_t layout");
UME_STATIC_ASSERT(offsetof(Ume_TensorV1_t, name) == 8, "tensor name offset");
UME_STATIC_ASSERT(offsetof(Ume_TensorV1_t, quantizeParams) == 32, "tensor quantization offset");
UME_STATIC_ASSERT(offsetof(Ume_TensorV1_t, rank) == 72, "tensor rank offset");
UME_STATIC_ASSERT(offsetof(Ume_TensorV1_t, dimensions) == 80, "tensor dimensions offset");
UME_STATIC_ASSERT(offsetof(Ume_TensorV1_t, memType) == 88, "tensor memType offset");
UME_STATIC_ASSERT(offsetof(Ume_TensorV1_t, clientBuf) == 96, "tensor buffer offset");
UME_STATIC_ASSERT(sizeof(Ume_TensorV1_t) == 112, "Ume_TensorV1_t layout");
UME_STATIC_ASSERT(offsetof(Ume_Tensor_t, v1) == 8, "tensor body offset");
/* 120 = 4 bytes of version, 4 of padding, and the 112-byte V1 record. */
UME_STATIC_ASSERT(sizeof(Ume_Tensor_t) == 120, "Ume_Tensor_t layout");

#ifdef __cplusplus
}
#endif

#endif
