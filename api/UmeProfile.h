/* Profiling: levels, event ids and event records. */
#ifndef UME_PROFILE_H
#define UME_PROFILE_H

#include "UmeOpConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t UmeProfile_Level_t;
typedef uint64_t UmeProfile_EventId_t;

/* 24 bytes: two 4-byte words, the 64-bit value, then the pointer. The extended record below keeps
   type and unit first, at the same offsets. */
typedef struct {
  uint32_t type;
  uint32_t unit;
  uint64_t value;
  const char* identifier;
} UmeProfile_EventData_t;

/* Payload of an event whose unit is 5 (object). */
typedef struct {
  void* buffer;
  uint64_t size;
  const char* text;
} UmeProfile_ObjectValue_t;

typedef struct {
  uint32_t type;
  uint32_t unit;
  /* The union is as large as the 24-byte object payload and starts at 8. This puts reserved at 32
     and identifier at 40, which gives the asserted 48. */
  union {
    Ume_Scalar_t scalarValue;
    UmeProfile_ObjectValue_t objectValue;
  };
  uint64_t reserved;
  const char* identifier;
} UmeProfile_ExtendedEventDataV1_t;

typedef enum {
  UME_PROFILE_DATA_VERSION_1 = 1,
  UME_PROFILE_DATA_VERSION_UNDEFINED = 0x7FFFFFFF
} UmeProfile_ExtendedEventDataVersion_t;

typedef struct {
  UmeProfile_ExtendedEventDataVersion_t version;
  union {
    UmeProfile_ExtendedEventDataV1_t v1;
  };
} UmeProfile_ExtendedEventData_t;

UME_STATIC_ASSERT(sizeof(UmeProfile_EventData_t) == 24, "UmeProfile_EventData_t layout");
UME_STATIC_ASSERT(sizeof(UmeProfile_ExtendedEventDataV1_t) == 48, "UmeProfile_ExtendedEventDataV1_t layout");
/* 56 = 4 bytes of version, 4 of padding, and the 48-byte V1 record. */
UME_STATIC_ASSERT(sizeof(UmeProfile_ExtendedEventData_t) == 56, "UmeProfile_ExtendedEventData_t layout");

#ifdef __cplusplus
}
#endif

#endif
