/* Registered memory descriptors and signals. */
#ifndef UME_MEM_H
#define UME_MEM_H

#include "UmeCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 2 has no enumerator, and UNDEFINED sits at the largest 32-bit signed value. */
typedef enum { UME_MEM_TYPE_ION = 0, UME_MEM_TYPE_CUSTOM = 2, UME_MEM_TYPE_UNDEFINED = 0x7FFFFFFF } Ume_MemType_t;

typedef struct {
  uint32_t numDim;
  uint32_t* dimSize;
  const char* shapeConfig;
} Ume_MemShape_t;

typedef struct {
  int32_t fd;
} Ume_MemIonInfo_t;

typedef void* Ume_MemInfoCustom_t;

typedef struct {
  Ume_MemShape_t memShape;
  Ume_DataType_t dataType;
  Ume_MemType_t memType;
  /* The union is anonymous, so its members are named directly on the descriptor. It takes 8 bytes,
     the size of the custom pointer, though the ION member holds only a 4-byte value. */
  union {
    Ume_MemIonInfo_t ionInfo;
    Ume_MemInfoCustom_t customInfo;
  };
} Ume_MemDescriptor_t;

typedef struct {
  uint32_t option;
  union {
    void* customConfig;
    uint64_t timeoutDurationUs;
  };
} UmeSignal_Config_t;

/* On a 64-bit target: 24 bytes of shape (count, 4 of padding, two pointers), 4 each for the two
   enums, then the 8-byte union. */
UME_STATIC_ASSERT(sizeof(Ume_MemDescriptor_t) == 40, "Ume_MemDescriptor_t layout");

#ifdef __cplusplus
}
#endif

#endif
