/* Basic types shared by every header of the C API. */
#ifndef UME_COMMON_H
#define UME_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus)
/* Lets the same layout checks compile as C++ static_assert or as C11 _Static_assert. */
#define UME_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define UME_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Errors are plain 64-bit values, and every entry of the interface table returns one. */
typedef uint64_t Ume_ErrorHandle_t;

/* Object handles are opaque 64-bit integers; only the memory handle below is a pointer. */
typedef uint64_t Ume_BackendHandle_t;
typedef uint64_t Ume_ContextHandle_t;
typedef uint64_t Ume_GraphHandle_t;
typedef uint64_t Ume_ProfileHandle_t;
typedef uint64_t Ume_LogHandle_t;
typedef uint64_t Ume_DeviceHandle_t;
typedef uint64_t Ume_SignalHandle_t;
typedef void* Ume_MemHandle_t;

/* Three 4-byte fields with no padding, checked below as 12 bytes. */
typedef struct {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
} Ume_Version_t;

/* Two versions back to back, 24 bytes. */
typedef struct {
  Ume_Version_t coreApiVersion;
  Ume_Version_t backendApiVersion;
} Ume_ApiVersion_t;

/* Element type: class in the high hex digit, bit width in the two low
 * digits read as decimal. */
typedef enum {
  /* Reading the scheme: UINT_32 is 0x132, with class digit 1 and width digits 32; FLOAT_64 is
     0x264, with class 2 and width 64. */
  UME_DATATYPE_INT_8 = 0x008,
  UME_DATATYPE_INT_16 = 0x016,
  UME_DATATYPE_INT_32 = 0x032,
  UME_DATATYPE_INT_64 = 0x064,
  UME_DATATYPE_UINT_8 = 0x108,
  UME_DATATYPE_UINT_16 = 0x116,
  UME_DATATYPE_UINT_32 = 0x132,
  UME_DATATYPE_UINT_64 = 0x164,
  UME_DATATYPE_FLOAT_16 = 0x216,
  UME_DATATYPE_FLOAT_32 = 0x232,
  UME_DATATYPE_FLOAT_64 = 0x264,
  UME_DATATYPE_SFIXED_POINT_4 = 0x304,
  UME_DATATYPE_SFIXED_POINT_8 = 0x308,
  UME_DATATYPE_SFIXED_POINT_16 = 0x316,
  UME_DATATYPE_SFIXED_POINT_32 = 0x332,
  UME_DATATYPE_UFIXED_POINT_4 = 0x404,
  UME_DATATYPE_UFIXED_POINT_8 = 0x408,
  UME_DATATYPE_UFIXED_POINT_16 = 0x416,
  UME_DATATYPE_UFIXED_POINT_32 = 0x432,
  UME_DATATYPE_BOOL_8 = 0x508,
  UME_DATATYPE_STRING = 0x608,
  /* 0x7FFFFFFF, the largest int, closes each enumeration here. */
  UME_DATATYPE_UNDEFINED = 0x7FFFFFFF
} Ume_DataType_t;

typedef enum {
  UME_PRIORITY_LOW = 100,
  UME_PRIORITY_NORMAL = 200,
  UME_PRIORITY_NORMAL_HIGH = 250,
  UME_PRIORITY_HIGH = 300,
  UME_PRIORITY_UNDEFINED = 0x7FFFFFFF
} Ume_Priority_t;

typedef enum {
  UME_ERROR_REPORTING_LEVEL_BRIEF = 1,
  UME_ERROR_REPORTING_LEVEL_DETAILED = 2,
  UME_ERROR_REPORTING_LEVEL_UNDEFINED = 0x7FFFFFFF
} Ume_ErrorReportingLevel_t;

/* Error reporting configuration: the level, then a second word whose meaning
 * is backend specific. */
typedef struct {
  Ume_ErrorReportingLevel_t reportingLevel;
  uint32_t storageLimit;
} Ume_ErrorReportingConfig_t;

UME_STATIC_ASSERT(sizeof(Ume_Version_t) == 12, "Ume_Version_t layout");
UME_STATIC_ASSERT(sizeof(Ume_ApiVersion_t) == 24, "Ume_ApiVersion_t layout");
/* The record size checks in the other headers rely on enumerations occupying exactly 4 bytes. */
UME_STATIC_ASSERT(sizeof(Ume_DataType_t) == 4, "enumerations are 32-bit");

#ifdef __cplusplus
}
#endif

#endif
