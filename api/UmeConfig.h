/* Configuration records of backends, contexts, graphs, profiles and devices,
 * the property key and the supported-operation record. Config lists are
 * null-terminated arrays of pointers to these records. */
#ifndef UME_CONFIG_H
#define UME_CONFIG_H

#include "UmeCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Property keys are 32-bit; the capability query in the interface table takes one. */
typedef uint32_t UmeProperty_Key_t;

typedef enum {
  UME_BACKEND_CONFIG_OPTION_CUSTOM = 0,
  UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING = 1,
  UME_BACKEND_CONFIG_OPTION_PLATFORM = 2,
  UME_BACKEND_CONFIG_OPTION_UNDEFINED = 0x7FFFFFFF
} UmeBackend_ConfigOption_t;

/* option says which union member is valid. The 4-byte tag is padded to 8 before the 8-byte union,
   giving the 16 bytes checked below. */
typedef struct {
  UmeBackend_ConfigOption_t option;
  union {
    void* customConfig;
    Ume_ErrorReportingConfig_t errorConfig;
    const char* platformOption;
  };
} UmeBackend_Config_t;

/* Three string pointers; the 24-byte check holds only where pointers are 8 bytes. */
typedef struct {
  const char* packageName;
  const char* name;
  const char* target;
} UmeBackend_OperationName_t;

typedef enum {
  UME_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC = 0,
  UME_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_UNDEFINED = 0x7FFFFFFF
} UmeContext_AsyncExecutionQueueDepthType_t;

/* type selects how depth is read; only the numeric form is defined. */
typedef struct {
  UmeContext_AsyncExecutionQueueDepthType_t type;
  uint32_t depth;
} UmeContext_AsyncExecutionQueueDepth_t;

/* graphNames holds numGraphs entries, counted rather than null-terminated. */
typedef struct {
  const char** graphNames;
  uint32_t numGraphs;
} UmeContext_GraphsEnable_t;

typedef enum {
  UME_CONTEXT_CONFIG_OPTION_CUSTOM = 0,
  UME_CONTEXT_CONFIG_OPTION_PRIORITY = 1,
  UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING = 2,
  UME_CONTEXT_CONFIG_OPTION_OEM_STRING = 3,
  UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH = 4,
  UME_CONTEXT_CONFIG_ENABLE_GRAPHS = 5,
  UME_CONTEXT_CONFIG_MEMORY_LIMIT_HINT = 6,
  UME_CONTEXT_CONFIG_PERSISTENT_BINARY = 7,
  UME_CONTEXT_CONFIG_UNDEFINED = 0x7FFFFFFF
} UmeContext_ConfigOption_t;

/* The widest members (pointers, uint64_t and the two-word error config) are 8 bytes each, so this
   record is 16 bytes like the other config records. */
typedef struct {
  UmeContext_ConfigOption_t option;
  union {
    void* customConfig;
    Ume_Priority_t priority;
    Ume_ErrorReportingConfig_t errorConfig;
    const char* oemString;
    UmeContext_AsyncExecutionQueueDepth_t asyncExeQueueDepth;
    const UmeContext_GraphsEnable_t* enableGraphs;
    uint64_t memoryLimitHint;
    uint8_t isPersistentBinary;
  };
} UmeContext_Config_t;

/* Values start at 3 after CUSTOM; 1 and 2 are not defined here. */
typedef enum {
  UME_GRAPH_CONFIG_OPTION_CUSTOM = 0,
  UME_GRAPH_CONFIG_OPTION_PRIORITY = 3,
  UME_GRAPH_CONFIG_OPTION_CONTINUOUS_PROFILING_HANDLE = 4,
  UME_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE = 5,
  UME_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS = 6,
  UME_GRAPH_CONFIG_OPTION_UNDEFINED = 0x7FFFFFFF
} UmeGraph_ConfigOption_t;

typedef struct {
  UmeGraph_ConfigOption_t option;
  union {
    void* customConfig;
    Ume_Priority_t priority;
    Ume_ProfileHandle_t profileHandle;
    uint32_t profilingState;
    uint64_t numProfilingExecutions;
  };
} UmeGraph_Config_t;

typedef enum {
  UME_PROFILE_CONFIG_OPTION_CUSTOM = 0,
  UME_PROFILE_CONFIG_OPTION_MAX_EVENTS = 1,
  UME_PROFILE_CONFIG_OPTION_UNDEFINED = 0x7FFFFFFF
} UmeProfile_ConfigOption_t;

typedef struct {
  UmeProfile_ConfigOption_t option;
  union {
    void* customConfig;
    uint64_t numMaxEvents;
  };
} UmeProfile_Config_t;

/* Graph property list and descriptor lists: records whose first field is
 * a u32 key or kind. */
typedef struct {
  /* A u32 key followed by a pointer, so each record is 16 bytes where pointers are 8 bytes. */
  uint32_t key;
  void* customProperty;
} UmeGraph_Property_t;

/* kind tells how descriptor is to be read. */
typedef struct {
  uint32_t kind;
  void* descriptor;
} UmeGraph_Descriptor_t;

/* These checks pin the sizes shared between callers and backends, so a wider union member or tag
   stops compilation. */
UME_STATIC_ASSERT(sizeof(UmeBackend_Config_t) == 16, "UmeBackend_Config_t layout");
UME_STATIC_ASSERT(sizeof(UmeContext_Config_t) == 16, "UmeContext_Config_t layout");
UME_STATIC_ASSERT(sizeof(UmeGraph_Config_t) == 16, "UmeGraph_Config_t layout");
UME_STATIC_ASSERT(sizeof(UmeProfile_Config_t) == 16, "UmeProfile_Config_t layout");
UME_STATIC_ASSERT(sizeof(UmeBackend_OperationName_t) == 24, "UmeBackend_OperationName_t layout");

#ifdef __cplusplus
}
#endif

#endif
