/* Operation (node) descriptions and their parameters. */
#ifndef UME_OP_CONFIG_H
#define UME_OP_CONFIG_H

#include "UmeTensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Package name of the built-in operations. */
#define UME_OP_PACKAGE_NAME_BUILTIN "oru.nexo"

/* The widest members are the 4-byte numbers and the 8-byte string pointer, so the 4-byte type tag,
   4 of padding and an 8-byte union give the 16 bytes asserted below. */
typedef struct {
  Ume_DataType_t dataType;
  union {
    float floatValue;
    int32_t int32Value;
    uint32_t uint32Value;
    int16_t int16Value;
    uint16_t uint16Value;
    int8_t int8Value;
    uint8_t uint8Value;
    uint8_t bool8Value;
    const char* stringValue;
  };
} Ume_Scalar_t;

typedef enum {
  UME_PARAMTYPE_SCALAR = 0,
  UME_PARAMTYPE_TENSOR = 1,
  UME_PARAMTYPE_UNDEFINED = 0x7FFFFFFF
} Ume_ParamType_t;

/* paramType comes first, then the name pointer, so the union starts 8-aligned at 16. */
typedef struct {
  Ume_ParamType_t paramType;
  const char* name;
  union {
    Ume_Scalar_t scalarParam;
    /* This is the larger member at 120 bytes. The record is therefore 16 + 120 = 136 bytes. */
    Ume_Tensor_t tensorParam;
  };
} Ume_Param_t;

/* Each 4-byte count precedes its array and pads to 8 on a 64-bit target. That puts numOfParams at
   24 and outputTensors at 64, for 72 bytes in all. */
typedef struct {
  const char* name;
  const char* packageName;
  const char* typeName;
  uint32_t numOfParams;
  Ume_Param_t* params;
  uint32_t numOfInputs;
  Ume_Tensor_t* inputTensors;
  uint32_t numOfOutputs;
  Ume_Tensor_t* outputTensors;
} Ume_OpConfigV1_t;

typedef enum { UME_OPCONFIG_VERSION_1 = 1, UME_OPCONFIG_VERSION_UNDEFINED = 0x7FFFFFFF } Ume_OpConfigVersion_t;

typedef struct {
  Ume_OpConfigVersion_t version;
  union {
    Ume_OpConfigV1_t v1;
  };
} Ume_OpConfig_t;

UME_STATIC_ASSERT(sizeof(Ume_Scalar_t) == 16, "Ume_Scalar_t layout");
UME_STATIC_ASSERT(offsetof(Ume_Param_t, scalarParam) == 16, "param union offset");
UME_STATIC_ASSERT(sizeof(Ume_Param_t) == 136, "Ume_Param_t layout");
UME_STATIC_ASSERT(offsetof(Ume_OpConfigV1_t, numOfParams) == 24, "op config param count offset");
UME_STATIC_ASSERT(offsetof(Ume_OpConfigV1_t, outputTensors) == 64, "op config outputs offset");
/* 80 = 4 bytes of version, 4 of padding so the pointers in v1 stay 8-aligned, and the 72-byte V1
   record. */
UME_STATIC_ASSERT(sizeof(Ume_OpConfig_t) == 80, "Ume_OpConfig_t layout");

#ifdef __cplusplus
}
#endif

#endif
