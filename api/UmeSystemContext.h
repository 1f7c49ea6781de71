/* The description a context binary carries of the context it holds: which
 * backend wrote it, the versions involved, the context tensors and every
 * graph with its inputs and outputs, plus the platform it was made for. */
#ifndef UME_SYSTEM_CONTEXT_H
#define UME_SYSTEM_CONTEXT_H

#include "UmeCommon.h"
#include "UmeDevice.h"
#include "UmeTensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* graphInputs holds numGraphInputs records and graphOutputs holds numGraphOutputs. Each 4-byte
   count pads to 8, so the record is 40 bytes and sits at 8 in the 48-byte versioned wrapper. */
typedef struct {
  const char* graphName;
  uint32_t numGraphInputs;
  Ume_Tensor_t* graphInputs;
  uint32_t numGraphOutputs;
  Ume_Tensor_t* graphOutputs;
} UmeSystemContext_GraphInfoV1_t;

typedef enum {
  UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1 = 1,
  UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_UNDEFINED = 0x7FFFFFFF
} UmeSystemContext_GraphInfoVersion_t;

typedef struct {
  UmeSystemContext_GraphInfoVersion_t version;
  union {
    UmeSystemContext_GraphInfoV1_t graphInfoV1;
  };
} UmeSystemContext_GraphInfo_t;

/* The counts pair with the arrays that follow them: contextTensors holds numContextTensors
   tensors, and graphs holds numGraphs graph records. */
typedef struct {
  uint32_t backendId;
  const char* buildId;
  Ume_Version_t coreApiVersion;
  Ume_Version_t backendApiVersion;
  const char* reservedString;
  Ume_Version_t extraBlobVersion;
  Ume_Version_t contextBlobVersion;
  /* The extra blob's size is a 32-bit word, while the context blob's size is 64-bit, so only the
     context blob can be described past 4 GiB. */
  uint32_t extraBlobSize;
  void* extraBlob;
  /* The asserts fix this at 88 and the whole record at 128. The pointers and 64-bit fields each
     keep 8-byte alignment, which adds padding after the 32-bit counts. */
  uint64_t contextBlobSize;
  uint32_t numContextTensors;
  Ume_Tensor_t* contextTensors;
  uint32_t numGraphs;
  UmeSystemContext_GraphInfo_t* graphs;
} UmeSystemContext_BinaryInfoV1_t;

/* Version 2 begins with the fields of version 1, in the same order. */
typedef struct {
  uint32_t backendId;
  const char* buildId;
  Ume_Version_t coreApiVersion;
  Ume_Version_t backendApiVersion;
  const char* reservedString;
  Ume_Version_t extraBlobVersion;
  Ume_Version_t contextBlobVersion;
  uint32_t extraBlobSize;
  void* extraBlob;
  uint64_t contextBlobSize;
  uint32_t numContextTensors;
  Ume_Tensor_t* contextTensors;
  uint32_t numGraphs;
  UmeSystemContext_GraphInfo_t* graphs;
  /* This is the only field beyond version 1. It adds one 8-byte pointer, so version 2 is 128 + 8 =
     136 bytes. */
  const UmeDevice_PlatformInfo_t* platformInfo;
} UmeSystemContext_BinaryInfoV2_t;

typedef enum {
  UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_1 = 1,
  UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2 = 2,
  UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_UNDEFINED = 0x7FFFFFFF
} UmeSystemContext_BinaryInfoVersion_t;

typedef struct {
  UmeSystemContext_BinaryInfoVersion_t version;
  /* Both structs begin with the same fields in the same order and types. Code reading a version 2
     record through contextBinaryInfoV1 therefore sees the same values at the same offsets. Only
     platformInfo depends on checking the version. */
  union {
    UmeSystemContext_BinaryInfoV1_t contextBinaryInfoV1;
    UmeSystemContext_BinaryInfoV2_t contextBinaryInfoV2;
  };
} UmeSystemContext_BinaryInfo_t;

UME_STATIC_ASSERT(sizeof(UmeSystemContext_GraphInfo_t) == 48, "UmeSystemContext_GraphInfo_t layout");
UME_STATIC_ASSERT(offsetof(UmeSystemContext_BinaryInfoV1_t, contextBlobSize) == 88, "binary info blob size offset");
UME_STATIC_ASSERT(sizeof(UmeSystemContext_BinaryInfoV1_t) == 128, "UmeSystemContext_BinaryInfoV1_t layout");
UME_STATIC_ASSERT(sizeof(UmeSystemContext_BinaryInfoV2_t) == 136, "UmeSystemContext_BinaryInfoV2_t layout");
/* 144 = 4 bytes of version, 4 of padding, and the union sized by the 136-byte version 2 record. */
UME_STATIC_ASSERT(sizeof(UmeSystemContext_BinaryInfo_t) == 144, "UmeSystemContext_BinaryInfo_t layout");

#ifdef __cplusplus
}
#endif

#endif
