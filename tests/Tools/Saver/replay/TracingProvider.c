/* A backend for replay proofs. Every one of the 54 slots appends one
 * canonical line to the file named by UME_TRACE_FILE: the slot, each argument
 * in full (strings escaped, config records, tensor records with a hash of
 * their data bytes, op configs) and the status it answers. Handles and
 * tensor ids are deterministic counters and appear as "#<kind><value>", so a
 * test can renumber them; strings escape '#', so the marker is never part of
 * application text. Two runs of the same calls give the same lines.
 * With UME_TRACE_FORWARD naming a backend library, every call is passed on
 * to that backend after it is traced; its answers, handles, tensor ids and
 * results are the ones traced and returned. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "UmeInterface.h"

/* ---- The trace line ---------------------------------------------------- */

static char g_line[1 << 16];
/* Bytes of the current line held in g_line, not counting the terminating NUL that vsnprintf
   writes. */
static size_t g_length;

/* The format attribute lets the compiler check every put call's arguments against its format
   string. */
static void put(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void put(const char* format, ...) {
  /* Skips the append when the buffer is already full. */
  if (g_length >= sizeof g_line) return;
  va_list args;
  va_start(args, format);
  /* vsnprintf returns the length it wanted to write, even when it had to cut the text to fit the
     room left. */
  const int n = vsnprintf(g_line + g_length, sizeof g_line - g_length, format, args);
  va_end(args);
  /* A negative result, which signals an encoding error, leaves the length unchanged. */
  if (n > 0) g_length += (size_t)n;
  /* After a cut, g_length may have run past the buffer. Clamping it to the last byte keeps the NUL
     in place, and later appends then have one byte of room and add nothing visible. */
  if (g_length >= sizeof g_line) g_length = sizeof g_line - 1;
}

/* One shared buffer holds one line at a time, so each slot calls begin once, appends its arguments
   and ends with finish. Every line opens with the slot's name. */
static void begin(const char* slot) {
  g_length = 0;
  put("%s", slot);
}

/* Appends the status and writes the line; the file is opened per line so the
 * trace is whole whenever the process ends. */
static Ume_ErrorHandle_t finish(Ume_ErrorHandle_t status) {
  /* The status goes last, after " -> ", so every line ends with the answer the caller gets. */
  put(" -> %llu", (unsigned long long)status);
  const char* path = getenv("UME_TRACE_FILE");
  /* With UME_TRACE_FILE unset, or if the file cannot be opened, the line is dropped but the status
     is still returned. */
  FILE* file = path != NULL ? fopen(path, "a") : NULL;
  if (file != NULL) {
    fprintf(file, "%s\n", g_line);
    fclose(file);
  }
  return status;
}

static void putString(const char* text) {
  /* A NULL string traces as bare null, which a quoted "null" string can never look like. */
  if (text == NULL) {
    put("null");
    return;
  }
  put("\"");
  for (const unsigned char* c = (const unsigned char*)text; *c != 0; ++c) {
    /* Quotes and backslashes are prefixed with a backslash, so the closing quote always ends the
       string: a"b is traced as "a\"b". */
    if (*c == '"' || *c == '\\') {
      put("\\%c", *c);
    } else if (*c < 0x20 || *c >= 0x7F || *c == '#') {
      put("\\x%02X", *c);
    } else {
      put("%c", *c);
    }
  }
  put("\"");
}

static void putHandle(const char* kind, uint64_t value) {
  /* The zero handle traces as a bare 0 with no marker, so it is never renumbered as if it were a
     real handle. */
  if (value == 0) {
    put("0");
  } else {
    /* For example, kind "graph" with value 3 traces as #graph3. */
    put("#%s%llu", kind, (unsigned long long)value);
  }
}

/* Only presence is traced, because addresses differ from run to run and would stop two traces from
   matching. */
static void putPointer(const void* pointer) { put("%s", pointer != NULL ? "ptr" : "null"); }

/* FNV-1a over the bytes. */
static uint64_t hashBytes(const void* data, size_t size) {
  /* The 64-bit FNV offset basis, followed below by the 64-bit FNV prime. Each byte is XORed in
     first and then multiplied, in that order. */
  uint64_t hash = 1469598103934665603ULL;
  const unsigned char* bytes = (const unsigned char*)data;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ULL;
  }
  return hash;
}

static void putData(const void* data, uint64_t size) {
  if (data == NULL) {
    /* A NULL buffer traces its size after "null/", which keeps it apart from a present buffer of
       the same size. */
    put("null/%llu", (unsigned long long)size);
  } else {
    /* Size, then the hash as 16 hex digits, so equal bytes give equal text without writing them
       out. A zero-size buffer hashes to the offset basis. */
    put("%llu:%016llx", (unsigned long long)size, (unsigned long long)hashBytes(data, size));
  }
}

/* ---- Records ------------------------------------------------------------ */

/* The value and its bits: the sign of zero and a NaN's payload count. */
static void putFloat(float value) {
  uint32_t bits;
  /* memcpy reads the float's bits without breaking aliasing rules. */
  memcpy(&bits, &value, sizeof bits);
  /* Nine significant digits tell any two floats apart, and the bits add what the digits cannot
     show. For example, 1.0f traces as 1/0x3f800000. */
  put("%.9g/0x%08x", (double)value, (unsigned)bits);
}

static void putScaleOffset(const Ume_ScaleOffset_t* so) {
  /* Traced as (scale,offset). */
  put("(");
  putFloat(so->scale);
  put(",%d)", so->offset);
}

static void putQuantization(const Ume_QuantizeParams_t* q) {
  put("q={def=%d enc=%d", (int)q->encodingDefinition, (int)q->quantizationEncoding);
  /* Each known encoding appends its own fields. Any other encoding traces only its definition and
     encoding numbers. */
  switch (q->quantizationEncoding) {
    case UME_QUANTIZATION_ENCODING_SCALE_OFFSET:
      put(" ");
      putScaleOffset(&q->scaleOffsetEncoding);
      break;
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
      const Ume_AxisScaleOffset_t* a = &q->axisScaleOffsetEncoding;
      put(" axis=%d n=%u [", a->axis, a->numScaleOffsets);
      /* A NULL array still shows its count n, but no elements. */
      for (uint32_t i = 0; a->scaleOffset != NULL && i < a->numScaleOffsets; ++i) putScaleOffset(&a->scaleOffset[i]);
      put("]");
      break;
    }
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET: {
      const Ume_BwScaleOffset_t* b = &q->bwScaleOffsetEncoding;
      /* Bit width first, then the single (scale,offset) pair. */
      put(" bw=%u (", b->bitwidth);
      putFloat(b->scale);
      put(",%d)", b->offset);
      break;
    }
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
      const Ume_BwAxisScaleOffset_t* b = &q->bwAxisScaleOffsetEncoding;
      put(" bw=%u axis=%d n=%u scales=[", b->bitwidth, b->axis, b->numElements);
      /* Every scale is followed by a comma. A NULL scale array traces an empty list while n still
         shows the count. */
      for (uint32_t i = 0; b->scales != NULL && i < b->numElements; ++i) {
        putFloat(b->scales[i]);
        put(",");
      }
      put("] offsets=[");
      /* Without offsets a backend reads zeros: traced as read. */
      for (uint32_t i = 0; i < b->numElements; ++i) put("%d,", b->offsets != NULL ? b->offsets[i] : 0);
      put("]");
      break;
    }
    default: break;
  }
  put("}");
}

/* withData: the buffer holds what the caller gives; an output buffer of an
 * execute is only a place to write to, so only its size is traced. */
static void putTensor(const Ume_Tensor_t* tensor, int withData) {
  /* A NULL tensor traces as bare null. */
  if (tensor == NULL) {
    put("null");
    return;
  }
  /* Only version 1's layout is read, so any other version traces just its version number. */
  if (tensor->version != UME_TENSOR_VERSION_1) {
    put("{version=%d}", (int)tensor->version);
    return;
  }
  const Ume_TensorV1_t* t = &tensor->v1;
  put("{id=");
  putHandle("tensor", t->id);
  put(" name=");
  putString(t->name);
  put(" type=%d format=%u dtype=0x%x ", (int)t->type, t->dataFormat, (unsigned)t->dataType);
  putQuantization(&t->quantizeParams);
  put(" rank=%u dims=", t->rank);
  /* NULL dimensions trace as null, while rank 0 with an array traces as [], so the two cases stay
     distinct. */
  if (t->dimensions == NULL) {
    put("null");
  } else {
    put("[");
    /* Commas go between dimensions only: rank 3 with {1,2,3} traces as [1,2,3]. */
    for (uint32_t i = 0; i < t->rank; ++i) put("%s%u", i ? "," : "", t->dimensions[i]);
    put("]");
  }
  put(" mem=%d ", (int)t->memType);
  /* Tensors not backed by raw client memory trace only whether they carry a memory handle. */
  if (t->memType != UME_TENSORMEMTYPE_RAW) {
    putPointer(t->memHandle);
  } else if (withData) {
    putData(t->clientBuf.data, t->clientBuf.dataSize);
  } else {
    /* Output buffers trace as out/ followed by their size. */
    put("out/%u", t->clientBuf.dataSize);
  }
  put("}");
}

static void putScalar(const Ume_Scalar_t* s) {
  /* The data type is traced in hex, and the type picks which union member to read, so a value is
     printed at its own width and signedness. */
  put("0x%x:", (unsigned)s->dataType);
  switch (s->dataType) {
    case UME_DATATYPE_FLOAT_32: putFloat(s->floatValue); break;
    case UME_DATATYPE_STRING: putString(s->stringValue); break;
    case UME_DATATYPE_INT_32:
    /* Fixed-point types share the integer member of the same width. */
    case UME_DATATYPE_SFIXED_POINT_32: put("%d", s->int32Value); break;
    case UME_DATATYPE_INT_16:
    case UME_DATATYPE_SFIXED_POINT_16: put("%d", s->int16Value); break;
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_SFIXED_POINT_8: put("%d", s->int8Value); break;
    case UME_DATATYPE_UINT_16:
    case UME_DATATYPE_UFIXED_POINT_16: put("%u", s->uint16Value); break;
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_UFIXED_POINT_8:
    case UME_DATATYPE_BOOL_8: put("%u", s->uint8Value); break;
    /* Every type not listed, 32-bit unsigned among them, is read through the uint32 member. */
    default: put("%u", s->uint32Value); break;
  }
}

static void putTensorArray(const char* label, const Ume_Tensor_t* tensors, uint32_t count, int withData) {
  /* The count is traced even when the array is NULL, in which case the brackets stay empty. */
  put(" %s=%u[", label, count);
  for (uint32_t i = 0; tensors != NULL && i < count; ++i) putTensor(&tensors[i], withData);
  put("]");
}

static void putOpConfig(const Ume_OpConfig_t* op) {
  /* Only version 1's layout is read. Any other version traces just its number. */
  if (op->version != UME_OPCONFIG_VERSION_1) {
    put(" op={version=%d}", (int)op->version);
    return;
  }
  const Ume_OpConfigV1_t* v = &op->v1;
  put(" op={name=");
  putString(v->name);
  put(" package=");
  putString(v->packageName);
  put(" type=");
  putString(v->typeName);
  put(" params=%u[", v->numOfParams);
  /* A NULL params array traces the count with empty brackets. */
  for (uint32_t i = 0; v->params != NULL && i < v->numOfParams; ++i) {
    const Ume_Param_t* p = &v->params[i];
    put("{");
    putString(p->name);
    if (p->paramType == UME_PARAMTYPE_SCALAR) {
      put(" scalar=");
      putScalar(&p->scalarParam);
    } else if (p->paramType == UME_PARAMTYPE_TENSOR) {
      put(" tensor=");
      /* Tensor parameters are traced with their data, since their bytes come from the caller. */
      putTensor(&p->tensorParam, 1);
    } else {
      /* An unknown parameter kind traces its number, so it still shows up in the comparison. */
      put(" paramType=%d", (int)p->paramType);
    }
    put("}");
  }
  put("]");
  /* Node inputs and outputs are both traced with their data: at node time they describe the graph
     and are not execution buffers. */
  putTensorArray("inputs", v->inputTensors, v->numOfInputs, 1);
  putTensorArray("outputs", v->outputTensors, v->numOfOutputs, 1);
  put("}");
}

/* A null list and an empty one both mean "no configs" to a backend. */
#define PUT_CONFIG_LIST(type, list, putOne)                                       \
  do {                                                                            \
    put(" configs=[");                                                            \
    for (type const* const* e = (list); e != NULL && *e != NULL; ++e) putOne(*e); \
    put("]");                                                                     \
  } while (0)

static void putBackendConfig(const UmeBackend_Config_t* c) {
  /* Every config traces as {option value}. Custom and unknown options trace only whether their
     pointer is present. */
  put("{%d ", (int)c->option);
  if (c->option == UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING) {
    /* Reporting level, then storage limit. */
    put("%d,%u", (int)c->errorConfig.reportingLevel, c->errorConfig.storageLimit);
  } else if (c->option == UME_BACKEND_CONFIG_OPTION_PLATFORM) {
    putString(c->platformOption);
  } else {
    putPointer(c->customConfig);
  }
  put("}");
}

static void putContextConfig(const UmeContext_Config_t* c) {
  put("{%d ", (int)c->option);
  /* Each known context option reads its own union member. The default covers custom and unknown
     options. */
  switch (c->option) {
    case UME_CONTEXT_CONFIG_OPTION_PRIORITY: put("%d", (int)c->priority); break;
    case UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING:
      put("%d,%u", (int)c->errorConfig.reportingLevel, c->errorConfig.storageLimit);
      break;
    case UME_CONTEXT_CONFIG_OPTION_OEM_STRING: putString(c->oemString); break;
    case UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH:
      /* Queue type, then depth. */
      put("%d,%u", (int)c->asyncExeQueueDepth.type, c->asyncExeQueueDepth.depth);
      break;
    case UME_CONTEXT_CONFIG_ENABLE_GRAPHS:
      /* A NULL graph list traces as null, kept apart from an empty one. */
      if (c->enableGraphs == NULL) {
        put("null");
        break;
      }
      put("%u[", c->enableGraphs->numGraphs);
      /* Every name is followed by a comma. A NULL name array leaves the brackets empty, but the
         count is still traced before them. */
      for (uint32_t i = 0; c->enableGraphs->graphNames != NULL && i < c->enableGraphs->numGraphs; ++i) {
        putString(c->enableGraphs->graphNames[i]);
        put(",");
      }
      put("]");
      break;
    case UME_CONTEXT_CONFIG_MEMORY_LIMIT_HINT: put("%llu", (unsigned long long)c->memoryLimitHint); break;
    case UME_CONTEXT_CONFIG_PERSISTENT_BINARY: put("%u", c->isPersistentBinary); break;
    default: putPointer(c->customConfig); break;
  }
  put("}");
}

static void putGraphConfig(const UmeGraph_Config_t* c) {
  put("{%d ", (int)c->option);
  switch (c->option) {
    case UME_GRAPH_CONFIG_OPTION_PRIORITY: put("%d", (int)c->priority); break;
    /* The profile handle is traced with its marker, so it renumbers like the one profileCreate
       gave out. */
    case UME_GRAPH_CONFIG_OPTION_CONTINUOUS_PROFILING_HANDLE: putHandle("profile", c->profileHandle); break;
    case UME_GRAPH_CONFIG_OPTION_SET_PROFILING_STATE: put("%u", c->profilingState); break;
    case UME_GRAPH_CONFIG_OPTION_SET_PROFILING_NUM_EXECUTIONS:
      put("%llu", (unsigned long long)c->numProfilingExecutions);
      break;
    default: putPointer(c->customConfig); break;
  }
  put("}");
}

static void putProfileConfig(const UmeProfile_Config_t* c) {
  put("{%d ", (int)c->option);
  /* Only the max-events option has a value of its own to trace. */
  if (c->option == UME_PROFILE_CONFIG_OPTION_MAX_EVENTS) {
    put("%llu", (unsigned long long)c->numMaxEvents);
  } else {
    putPointer(c->customConfig);
  }
  put("}");
}

static void putPlatformInfo(const UmeDevice_PlatformInfo_t* info) {
  if (info == NULL) {
    put("null");
    return;
  }
  /* Versions, counts and ids are traced level by level, device after device and core after core.
     Extension pointers are traced only for presence. */
  put("{v%d %u[", (int)info->version, info->v1.numHwDevices);
  for (uint32_t d = 0; info->v1.hwDevices != NULL && d < info->v1.numHwDevices; ++d) {
    const UmeDevice_HardwareDeviceInfo_t* hw = &info->v1.hwDevices[d];
    put("{v%d id=%u type=%u cores=%u[", (int)hw->version, hw->v1.deviceId, hw->v1.deviceType, hw->v1.numCores);
    /* A NULL core array traces the count with no entries. */
    for (uint32_t c = 0; hw->v1.cores != NULL && c < hw->v1.numCores; ++c) {
      const UmeDevice_CoreInfo_t* core = &hw->v1.cores[c];
      put("{v%d %u,%u ext=", (int)core->version, core->v1.coreId, core->v1.coreType);
      putPointer(core->v1.coreInfoExtension);
      put("}");
    }
    put("] ext=");
    putPointer(hw->v1.deviceInfoExtension);
    put("}");
  }
  put("]}");
}

static void putDeviceConfig(const UmeDevice_Config_t* c) {
  put("{%d ", (int)c->option);
  /* Only the platform-info option carries a record to trace in full. */
  if (c->option == UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO) {
    putPlatformInfo(c->hardwareInfo);
  } else {
    putPointer(c->customConfig);
  }
  put("}");
}

/* ---- Forwarding -------------------------------------------------------- */

static int g_forwarding;
/* A copy of the forward target's function table, filled only by loadForwardTarget. Each slot calls
   through it directly once g_forwarding is set. */
static UME_INTERFACE_VER_TYPE g_next;

/* A slot the target leaves NULL answers UME_COMMON_ERROR_NOT_SUPPORTED instead of being called. */
#define FORWARDED(slot, ...) (g_next.slot != NULL ? g_next.slot(__VA_ARGS__) : UME_COMMON_ERROR_NOT_SUPPORTED)

/* Loads the backend to pass calls on to, once; 0 when it cannot. */
static int loadForwardTarget(const char* path) {
  /* Static, so the library is opened once per process. After a successful dlopen, later calls
     return 1 at once, whatever path they name. */
  static void* library;
  if (library != NULL) return 1;
  /* RTLD_NOW resolves every symbol at load time. RTLD_LOCAL keeps the target's symbols, its own
     UmeInterface_getProviders among them, out of the global namespace. */
  library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 0;
  /* The cast goes through uintptr_t because ISO C has no direct conversion from an object pointer
     to a function pointer. */
  UmeInterface_GetProvidersFn_t getProviders =
      (UmeInterface_GetProvidersFn_t)(uintptr_t)dlsym(library, "UmeInterface_getProviders");
  const UmeInterface_t** list = NULL;
  uint32_t count = 0;
  /* A missing entry point, a failed call or an empty list leaves forwarding off and reports
     failure. */
  if (getProviders == NULL || getProviders(&list, &count) != UME_SUCCESS || count == 0 || list[0] == NULL) return 0;
  /* Only the target's first provider is used, and its table is copied by value. */
  g_next = list[0]->UME_INTERFACE_VER_NAME;
  g_forwarding = 1;
  return 1;
}

/* The handle a creation wrote, traced after the call. */
static Ume_ErrorHandle_t finishOut(const char* kind, Ume_ErrorHandle_t status, const uint64_t* out) {
  /* The handle is traced after the call, so with forwarding it is the target's handle. On failure,
     or with no out-pointer, it traces as none. */
  put(" out=");
  if (out == NULL || status != UME_SUCCESS) {
    put("none");
  } else {
    putHandle(kind, *out);
  }
  return finish(status);
}

/* ---- Deterministic answers ---------------------------------------------- */

static uint64_t g_nextHandle = 1;
/* Tensor ids count apart from handles. The first tensor created gets #tensor1 even after several
   handles have been handed out. */
static uint32_t g_nextTensorId = 1;

/* Hands out the next handle through an out-pointer, if there is one. */
static Ume_ErrorHandle_t ownHandle(uint64_t* out) {
  /* A NULL out-pointer fails without advancing the counter. g_nextHandle is one counter for every
     kind and starts at 1, so 0 stays the empty handle: logCreate, backendCreate and contextCreate
     in a fresh process give #log1, #backend2 and #context3. */
  if (out == NULL) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  *out = g_nextHandle++;
  return UME_SUCCESS;
}

/* A fixed 48-byte image, rebuilt from the same formula on every call so its bytes never vary. Its
   size matches the 48 that contextGetBinarySize reports. */
static const uint8_t* binaryImage(void) {
  static uint8_t image[48];
  for (size_t i = 0; i < sizeof image; ++i) image[i] = (uint8_t)(i * 37 + 11);
  return image;
}

/* The two event ids profileGetEvents hands out with a count of 2. */
static const UmeProfile_EventId_t g_events[] = {9001, 9002};

/* One core, with no extension, for the one hardware device below. */
static UmeDevice_CoreInfo_t g_cores[] = {{UME_DEVICE_CORE_INFO_VERSION_1, {.v1 = {0, 1, NULL}}}};
/* Non-const because the device record points at g_cores; it is the platform's single device. */
static UmeDevice_HardwareDeviceInfo_t g_hwDevices[] = {
    {UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1, {.v1 = {7, 2, 1, g_cores, NULL}}}};
/* The single platform record that both platform-info slots point callers at. */
static const UmeDevice_PlatformInfo_t g_platform = {UME_DEVICE_PLATFORM_INFO_VERSION_1, {.v1 = {1, g_hwDevices}}};

/* The two operations backendGetSupportedOperations reports, with a count of 2. */
static const UmeBackend_OperationName_t g_operations[] = {{"oru.nexo", "Conv2d", NULL}, {"oru.nexo", "Relu", NULL}};

/* ---- The slots ------------------------------------------------------------ */

/* Slots alike but for their names: one row a slot, giving the handle it is
 * called on (type, argument name, the kind it is traced as) and what else
 * sets it apart. Each traces its arguments, then forwards or answers. */

/* A handle; answers success. */
#define HANDLE_SLOTS(X)                                   \
  X(backendFree, Ume_BackendHandle_t, backend, "backend") \
  X(logFree, Ume_LogHandle_t, logger, "log")              \
  X(profileFree, Ume_ProfileHandle_t, profile, "profile") \
  X(deviceFree, Ume_DeviceHandle_t, device, "device")     \
  X(signalTrigger, Ume_SignalHandle_t, signal, "signal")  \
  X(signalFree, Ume_SignalHandle_t, signal, "signal")

/* Each row of HANDLE_SLOTS becomes one function, with #slot and #arg giving the line's opening
   text. For example, backendFree called with handle 3 traces backendFree backend=#backend3, then
   the status. */
#define DEFINE_HANDLE_SLOT(slot, Handle, arg, kind)                   \
  static Ume_ErrorHandle_t slot(Handle arg) {                         \
    begin(#slot " " #arg "=");                                        \
    putHandle(kind, arg);                                             \
    return finish(g_forwarding ? FORWARDED(slot, arg) : UME_SUCCESS); \
  }
/* Defines the six handle-only slots. The config, logger-create, named-graph, op-config,
   platform-info and reserved-error rows below are expanded the same way by their own DEFINE
   macros. */
HANDLE_SLOTS(DEFINE_HANDLE_SLOT)

/* A handle and a config list; answers success. */
#define CONFIG_SLOTS(X)                                                                               \
  X(backendSetConfig, Ume_BackendHandle_t, backend, "backend", UmeBackend_Config_t, putBackendConfig) \
  X(contextSetConfig, Ume_ContextHandle_t, context, "context", UmeContext_Config_t, putContextConfig) \
  X(graphSetConfig, Ume_GraphHandle_t, graph, "graph", UmeGraph_Config_t, putGraphConfig)             \
  X(profileSetConfig, Ume_ProfileHandle_t, profile, "profile", UmeProfile_Config_t, putProfileConfig) \
  X(deviceSetConfig, Ume_DeviceHandle_t, device, "device", UmeDevice_Config_t, putDeviceConfig)

#define DEFINE_CONFIG_SLOT(slot, Handle, arg, kind, Config, putOne)           \
  static Ume_ErrorHandle_t slot(Handle arg, const Config** config) {          \
    begin(#slot " " #arg "=");                                                \
    putHandle(kind, arg);                                                     \
    PUT_CONFIG_LIST(Config, config, putOne);                                  \
    return finish(g_forwarding ? FORWARDED(slot, arg, config) : UME_SUCCESS); \
  }
CONFIG_SLOTS(DEFINE_CONFIG_SLOT)

/* A logger and a config list; hands out a new handle. */
#define LOGGER_CREATE_SLOTS(X)                                                            \
  X(backendCreate, UmeBackend_Config_t, putBackendConfig, Ume_BackendHandle_t, "backend") \
  X(deviceCreate, UmeDevice_Config_t, putDeviceConfig, Ume_DeviceHandle_t, "device")

#define DEFINE_LOGGER_CREATE_SLOT(slot, Config, putOne, Handle, kind)                                  \
  static Ume_ErrorHandle_t slot(Ume_LogHandle_t logger, const Config** config, Handle* out) {          \
    begin(#slot " logger=");                                                                           \
    putHandle("log", logger);                                                                          \
    PUT_CONFIG_LIST(Config, config, putOne);                                                           \
    return finishOut(kind, g_forwarding ? FORWARDED(slot, logger, config, out) : ownHandle(out), out); \
  }
LOGGER_CREATE_SLOTS(DEFINE_LOGGER_CREATE_SLOT)

/* A handle and a graph name; hands out a graph handle. */
#define NAMED_GRAPH_SLOTS(X)                                \
  X(graphCreateSubgraph, Ume_GraphHandle_t, graph, "graph") \
  X(graphRetrieve, Ume_ContextHandle_t, context, "context")

#define DEFINE_NAMED_GRAPH_SLOT(slot, Handle, arg, kind)                                             \
  static Ume_ErrorHandle_t slot(Handle arg, const char* name, Ume_GraphHandle_t* out) {              \
    begin(#slot " " #arg "=");                                                                       \
    putHandle(kind, arg);                                                                            \
    put(" name=");                                                                                   \
    putString(name);                                                                                 \
    return finishOut("graph", g_forwarding ? FORWARDED(slot, arg, name, out) : ownHandle(out), out); \
  }
NAMED_GRAPH_SLOTS(DEFINE_NAMED_GRAPH_SLOT)

/* A handle and an op config; answers success. */
#define OP_CONFIG_SLOTS(X)                                            \
  X(backendValidateOpConfig, Ume_BackendHandle_t, backend, "backend") \
  X(graphAddNode, Ume_GraphHandle_t, graph, "graph")

#define DEFINE_OP_CONFIG_SLOT(slot, Handle, arg, kind)                    \
  static Ume_ErrorHandle_t slot(Handle arg, Ume_OpConfig_t op) {          \
    begin(#slot " " #arg "=");                                            \
    putHandle(kind, arg);                                                 \
    putOpConfig(&op);                                                     \
    return finish(g_forwarding ? FORWARDED(slot, arg, op) : UME_SUCCESS); \
  }
OP_CONFIG_SLOTS(DEFINE_OP_CONFIG_SLOT)

/* A handle and where to write the platform's description; points it at
 * the one this backend describes. */
#define PLATFORM_INFO_SLOTS(X)                             \
  X(deviceGetPlatformInfo, Ume_LogHandle_t, logger, "log") \
  X(deviceGetInfo, Ume_DeviceHandle_t, device, "device")

#define DEFINE_PLATFORM_INFO_SLOT(slot, Handle, arg, kind)                           \
  static Ume_ErrorHandle_t slot(Handle arg, const UmeDevice_PlatformInfo_t** info) { \
    begin(#slot " " #arg "=");                                                       \
    putHandle(kind, arg);                                                            \
    put(" out=");                                                                    \
    putPointer(info);                                                                \
    if (g_forwarding) return finish(FORWARDED(slot, arg, info));                     \
    if (info != NULL) *info = &g_platform;                                           \
    return finish(UME_SUCCESS);                                                      \
  }
PLATFORM_INFO_SLOTS(DEFINE_PLATFORM_INFO_SLOT)

/* The reserved error slots; not supported here. */
#define RESERVED_ERROR_SLOTS(X) X(errorReserved1) X(errorReserved2)

#define DEFINE_RESERVED_ERROR_SLOT(slot)                                                            \
  static Ume_ErrorHandle_t slot(Ume_ErrorHandle_t error, const char** message) {                    \
    begin(#slot " error=");                                                                         \
    put("%llu out=", (unsigned long long)error);                                                    \
    putPointer(message);                                                                            \
    return finish(g_forwarding ? FORWARDED(slot, error, message) : UME_COMMON_ERROR_NOT_SUPPORTED); \
  }
RESERVED_ERROR_SLOTS(DEFINE_RESERVED_ERROR_SLOT)

/* The other slots, one by one. */

static Ume_ErrorHandle_t propertyHasCapability(UmeProperty_Key_t key) {
  /* The key is traced as a number. Without forwarding, every key answers success. */
  begin("propertyHasCapability");
  put(" key=%u", key);
  if (g_forwarding) return finish(FORWARDED(propertyHasCapability, key));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* version) {
  begin("backendGetApiVersion out=");
  putPointer(version);
  if (g_forwarding) return finish(FORWARDED(backendGetApiVersion, version));
  /* A NULL out-pointer is still traced, as null, before the error is returned. */
  if (version == NULL) return finish(UME_COMMON_ERROR_INVALID_ARGUMENT);
  /* Zeroing first gives fields not set below a fixed value, so repeated runs report the same
     version. */
  memset(version, 0, sizeof *version);
  version->coreApiVersion.major = 2;
  version->coreApiVersion.minor = 12;
  version->backendApiVersion.major = 1;
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t backendGetBuildId(const char** id) {
  begin("backendGetBuildId out=");
  putPointer(id);
  if (g_forwarding) return finish(FORWARDED(backendGetBuildId, id));
  if (id == NULL) return finish(UME_COMMON_ERROR_INVALID_ARGUMENT);
  *id = "trace";
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t backend, const char* path, const char* symbol,
                                                  const char* target) {
  begin("backendRegisterOpPackage backend=");
  putHandle("backend", backend);
  put(" path=");
  putString(path);
  put(" symbol=");
  putString(symbol);
  put(" target=");
  putString(target);
  /* Without forwarding, nothing is loaded; the three strings are only traced. */
  if (g_forwarding) return finish(FORWARDED(backendRegisterOpPackage, backend, path, symbol, target));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t backendGetSupportedOperations(Ume_BackendHandle_t backend, uint32_t* count,
                                                       const UmeBackend_OperationName_t** operations) {
  begin("backendGetSupportedOperations backend=");
  putHandle("backend", backend);
  put(" count=");
  putPointer(count);
  put(" list=");
  putPointer(operations);
  if (g_forwarding) return finish(FORWARDED(backendGetSupportedOperations, backend, count, operations));
  /* The count and the list are written independently, each only if its pointer is present. */
  if (count != NULL) *count = 2;
  if (operations != NULL) *operations = g_operations;
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                       const UmeContext_Config_t** config, Ume_ContextHandle_t* context) {
  begin("contextCreate backend=");
  putHandle("backend", backend);
  put(" device=");
  putHandle("device", device);
  PUT_CONFIG_LIST(UmeContext_Config_t, config, putContextConfig);
  /* The handle is traced after the call, so the target's context handle is the one recorded. */
  if (g_forwarding) return finishOut("context", FORWARDED(contextCreate, backend, device, config, context), context);
  return finishOut("context", ownHandle(context), context);
}

static Ume_ErrorHandle_t contextGetBinarySize(Ume_ContextHandle_t context, Ume_ContextBinarySize_t* size) {
  begin("contextGetBinarySize context=");
  putHandle("context", context);
  put(" out=");
  putPointer(size);
  if (g_forwarding) return finish(FORWARDED(contextGetBinarySize, context, size));
  /* A NULL out-pointer gets the context-specific invalid-argument status, not the common one. */
  if (size == NULL) return finish(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  *size = 48;
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t contextGetBinary(Ume_ContextHandle_t context, void* buffer, Ume_ContextBinarySize_t size,
                                          Ume_ContextBinarySize_t* written) {
  begin("contextGetBinary context=");
  putHandle("context", context);
  put(" buffer=");
  putPointer(buffer);
  put(" size=%llu written=", (unsigned long long)size);
  putPointer(written);
  if (g_forwarding) return finish(FORWARDED(contextGetBinary, context, buffer, size, written));
  /* A buffer smaller than the 48-byte image is rejected, and nothing is written to it. */
  if (buffer == NULL || size < 48) return finish(UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  memcpy(buffer, binaryImage(), 48);
  /* written is optional; the image is copied either way. */
  if (written != NULL) *written = 48;
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t contextCreateFromBinary(Ume_BackendHandle_t backend, Ume_DeviceHandle_t device,
                                                 const UmeContext_Config_t** config, const void* binary,
                                                 Ume_ContextBinarySize_t size, Ume_ContextHandle_t* context,
                                                 Ume_ProfileHandle_t profile) {
  begin("contextCreateFromBinary backend=");
  putHandle("backend", backend);
  put(" device=");
  putHandle("device", device);
  PUT_CONFIG_LIST(UmeContext_Config_t, config, putContextConfig);
  put(" binary=");
  /* The binary is traced as size and hash, so a replayed binary can be matched to the one that was
     saved without writing it out. */
  putData(binary, size);
  put(" profile=");
  putHandle("profile", profile);
  if (g_forwarding) {
    return finishOut("context",
                     FORWARDED(contextCreateFromBinary, backend, device, config, binary, size, context, profile),
                     context);
  }
  /* The binary is not read. A fresh handle comes from the shared counter. */
  return finishOut("context", ownHandle(context), context);
}

static Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t context, Ume_ProfileHandle_t profile) {
  begin("contextFree context=");
  putHandle("context", context);
  put(" profile=");
  putHandle("profile", profile);
  if (g_forwarding) return finish(FORWARDED(contextFree, context, profile));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t context, const char* name, const UmeGraph_Config_t** config,
                                     Ume_GraphHandle_t* graph) {
  begin("graphCreate context=");
  putHandle("context", context);
  put(" name=");
  putString(name);
  PUT_CONFIG_LIST(UmeGraph_Config_t, config, putGraphConfig);
  /* The handle is traced after the call, whichever side created it. */
  if (g_forwarding) return finishOut("graph", FORWARDED(graphCreate, context, name, config, graph), graph);
  return finishOut("graph", ownHandle(graph), graph);
}

static Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t graph, Ume_ProfileHandle_t profile,
                                       Ume_SignalHandle_t signal) {
  begin("graphFinalize graph=");
  putHandle("graph", graph);
  put(" profile=");
  putHandle("profile", profile);
  put(" signal=");
  putHandle("signal", signal);
  /* Without forwarding, finalizing does nothing and answers success. */
  if (g_forwarding) return finish(FORWARDED(graphFinalize, graph, profile, signal));
  return finish(UME_SUCCESS);
}

/* Outputs get bytes derived from the inputs, as a computing backend would write. */
static void writeOutputs(const Ume_Tensor_t* inputs, uint32_t numInputs, Ume_Tensor_t* outputs, uint32_t numOutputs) {
  /* Each raw input with data XORs its hash into the seed. XOR does not depend on order, so
     swapping the inputs gives the same outputs. */
  uint64_t seed = 0;
  for (uint32_t i = 0; inputs != NULL && i < numInputs; ++i) {
    if (inputs[i].v1.memType == UME_TENSORMEMTYPE_RAW && inputs[i].v1.clientBuf.data != NULL) {
      seed ^= hashBytes(inputs[i].v1.clientBuf.data, inputs[i].v1.clientBuf.dataSize);
    }
  }
  for (uint32_t o = 0; outputs != NULL && o < numOutputs; ++o) {
    Ume_ClientBuffer_t* buffer = &outputs[o].v1.clientBuf;
    /* Outputs not backed by raw memory, or with no buffer, are left untouched. */
    if (outputs[o].v1.memType != UME_TENSORMEMTYPE_RAW || buffer->data == NULL) continue;
    /* Byte i gets byte i%8 of the seed, counted from the low end, so a 10-byte output repeats seed
       bytes 0 through 7 and then 0 and 1. */
    for (uint32_t i = 0; i < buffer->dataSize; ++i) ((uint8_t*)buffer->data)[i] = (uint8_t)(seed >> ((i % 8) * 8));
  }
}

/* Both executes trace their graph, tensors (outputs without their bytes),
 * profile and signal alike. */
static void beginExecute(const char* slot, Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                         const Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                         Ume_SignalHandle_t signal) {
  begin(slot);
  put(" graph=");
  putHandle("graph", graph);
  putTensorArray("inputs", inputs, numInputs, 1);
  /* Outputs are traced without their data, because what they hold before the call is whatever the
     caller left there. */
  putTensorArray("outputs", outputs, numOutputs, 0);
  put(" profile=");
  putHandle("profile", profile);
  put(" signal=");
  putHandle("signal", signal);
}

static Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                      Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                      Ume_SignalHandle_t signal) {
  beginExecute("graphExecute", graph, inputs, numInputs, outputs, numOutputs, profile, signal);
  Ume_ErrorHandle_t status = UME_SUCCESS;
  if (g_forwarding) {
    /* With forwarding, the target writes the outputs and its status is the one returned. The local
       path always answers success. */
    status = FORWARDED(graphExecute, graph, inputs, numInputs, outputs, numOutputs, profile, signal);
  } else {
    writeOutputs(inputs, numInputs, outputs, numOutputs);
  }
  /* What the backend wrote, so two runs can be compared byte for byte. */
  put(" results=[");
  /* Only raw outputs trace their hash. Every other output leaves an empty entry, so each position
     still ends with a comma. */
  for (uint32_t o = 0; outputs != NULL && o < numOutputs; ++o) {
    const Ume_TensorV1_t* t = &outputs[o].v1;
    if (t->memType == UME_TENSORMEMTYPE_RAW) putData(t->clientBuf.data, t->clientBuf.dataSize);
    put(",");
  }
  put("]");
  return finish(status);
}

static Ume_ErrorHandle_t graphExecuteAsync(Ume_GraphHandle_t graph, const Ume_Tensor_t* inputs, uint32_t numInputs,
                                           Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                                           Ume_SignalHandle_t signal, UmeGraph_NotifyFn_t notify, void* param) {
  beginExecute("graphExecuteAsync", graph, inputs, numInputs, outputs, numOutputs, profile, signal);
  put(" notify=");
  /* Only whether a notify callback is present is traced. param is passed on but not traced. */
  putPointer((const void*)(uintptr_t)notify);
  if (g_forwarding) {
    return finish(
        FORWARDED(graphExecuteAsync, graph, inputs, numInputs, outputs, numOutputs, profile, signal, notify, param));
  }
  /* Without forwarding, nothing runs and notify is never called. */
  return finish(UME_COMMON_ERROR_NOT_SUPPORTED);
}

/* Traces the record, then the id the backend wrote into it. */
static void beginTensor(const char* slot, const char* ownerKind, uint64_t owner, const Ume_Tensor_t* tensor) {
  begin(slot);
  put(" %s=", ownerKind);
  putHandle(ownerKind, owner);
  put(" tensor=");
  /* The record, including the id the caller put in, is traced before the call changes it. */
  putTensor(tensor, 1);
}

static Ume_ErrorHandle_t finishTensor(Ume_ErrorHandle_t status, const Ume_Tensor_t* tensor) {
  put(" id=");
  /* The id is traced only on success, after the call, so it is the one the target or ownTensorId
     wrote. */
  if (tensor == NULL || status != UME_SUCCESS) {
    put("none");
  } else {
    putHandle("tensor", tensor->v1.id);
  }
  return finish(status);
}

static Ume_ErrorHandle_t ownTensorId(Ume_Tensor_t* tensor) {
  /* A NULL tensor gets the graph's invalid-tensor status, and the counter stays put. */
  if (tensor == NULL) return UME_GRAPH_ERROR_INVALID_TENSOR;
  tensor->v1.id = g_nextTensorId++;
  return UME_SUCCESS;
}

static Ume_ErrorHandle_t tensorCreateContextTensor(Ume_ContextHandle_t context, Ume_Tensor_t* tensor) {
  /* Context and graph tensors share g_nextTensorId, so their ids form one sequence. */
  beginTensor("tensorCreateContextTensor", "context", context, tensor);
  const Ume_ErrorHandle_t status =
      g_forwarding ? FORWARDED(tensorCreateContextTensor, context, tensor) : ownTensorId(tensor);
  return finishTensor(status, tensor);
}

static Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t graph, Ume_Tensor_t* tensor) {
  beginTensor("tensorCreateGraphTensor", "graph", graph, tensor);
  const Ume_ErrorHandle_t status =
      g_forwarding ? FORWARDED(tensorCreateGraphTensor, graph, tensor) : ownTensorId(tensor);
  return finishTensor(status, tensor);
}

static Ume_ErrorHandle_t logCreate(UmeLog_Callback_t callback, UmeLog_Level_t level, Ume_LogHandle_t* logger) {
  begin("logCreate callback=");
  /* Only whether a callback is present is traced. The local path never calls it. */
  putPointer((const void*)(uintptr_t)callback);
  put(" level=%d", (int)level);
  if (g_forwarding) return finishOut("log", FORWARDED(logCreate, callback, level, logger), logger);
  return finishOut("log", ownHandle(logger), logger);
}

static Ume_ErrorHandle_t logSetLevel(Ume_LogHandle_t logger, UmeLog_Level_t level) {
  begin("logSetLevel logger=");
  putHandle("log", logger);
  put(" level=%d", (int)level);
  if (g_forwarding) return finish(FORWARDED(logSetLevel, logger, level));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t backend, UmeProfile_Level_t level,
                                       Ume_ProfileHandle_t* profile) {
  begin("profileCreate backend=");
  putHandle("backend", backend);
  /* level is traced unsigned, as in the stub backend. */
  put(" level=%u", level);
  if (g_forwarding) return finishOut("profile", FORWARDED(profileCreate, backend, level, profile), profile);
  return finishOut("profile", ownHandle(profile), profile);
}

/* The profile queries open with the profile or event they ask about. */
static void beginEventQuery(const char* slot, const char* kind, uint64_t handle) {
  begin(slot);
  put(" %s=", kind);
  putHandle(kind, handle);
}

/* ... and where the list of events and its count go. */
static void beginEventList(const char* slot, const char* kind, uint64_t handle, const void* list,
                           const uint32_t* count) {
  /* The output pointers are traced for presence only, since their targets are written after the
     line has been started. */
  beginEventQuery(slot, kind, handle);
  put(" events=");
  putPointer(list);
  put(" count=");
  putPointer(count);
}

static Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t profile, const UmeProfile_EventId_t** events,
                                          uint32_t* count) {
  beginEventList("profileGetEvents", "profile", profile, events, count);
  if (g_forwarding) return finish(FORWARDED(profileGetEvents, profile, events, count));
  /* Both outputs are optional; each is written only if its pointer is present. */
  if (events != NULL) *events = g_events;
  if (count != NULL) *count = 2;
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t profileGetSubEvents(UmeProfile_EventId_t event, const UmeProfile_EventId_t** subEvents,
                                             uint32_t* count) {
  beginEventList("profileGetSubEvents", "event", event, subEvents, count);
  if (g_forwarding) return finish(FORWARDED(profileGetSubEvents, event, subEvents, count));
  /* Without forwarding, no event has sub-events: the list is NULL and the count 0. */
  if (subEvents != NULL) *subEvents = NULL;
  if (count != NULL) *count = 0;
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t profileGetEventData(UmeProfile_EventId_t event, UmeProfile_EventData_t* data) {
  beginEventQuery("profileGetEventData", "event", event);
  put(" out=");
  putPointer(data);
  if (g_forwarding) return finish(FORWARDED(profileGetEventData, event, data));
  if (data != NULL) {
    data->type = 1;
    data->unit = 1;
    /* The value comes from the event id: 9001 gives 1 and 9002 gives 2. */
    data->value = event % 1000;
    data->identifier = "execute";
  }
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t profileGetExtendedEventData(UmeProfile_EventId_t event, UmeProfile_ExtendedEventData_t* data) {
  beginEventQuery("profileGetExtendedEventData", "event", event);
  put(" out=");
  putPointer(data);
  if (g_forwarding) return finish(FORWARDED(profileGetExtendedEventData, event, data));
  /* Zeroing gives every field of the extended record the same value on every run. */
  if (data != NULL) memset(data, 0, sizeof *data);
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t memRegister(Ume_ContextHandle_t context, const Ume_MemDescriptor_t* descriptors,
                                     uint32_t count, Ume_MemHandle_t* handles) {
  begin("memRegister context=");
  putHandle("context", context);
  put(" descriptors=");
  /* Only presence is traced for the descriptor array, not its entries. */
  putPointer(descriptors);
  put(" count=%u handles=", count);
  putPointer(handles);
  if (g_forwarding) return finish(FORWARDED(memRegister, context, descriptors, count, handles));
  /* Without forwarding, registration is not supported and handles is never written. */
  return finish(UME_COMMON_ERROR_NOT_SUPPORTED);
}

static Ume_ErrorHandle_t memDeregister(const Ume_MemHandle_t* handles, uint32_t count) {
  begin("memDeregister handles=");
  putPointer(handles);
  put(" count=%u", count);
  if (g_forwarding) return finish(FORWARDED(memDeregister, handles, count));
  return finish(UME_COMMON_ERROR_NOT_SUPPORTED);
}

static Ume_ErrorHandle_t deviceFreePlatformInfo(Ume_LogHandle_t logger, const UmeDevice_PlatformInfo_t* info) {
  begin("deviceFreePlatformInfo logger=");
  putHandle("log", logger);
  put(" info=");
  /* The record is traced in full, so the g_platform handed out earlier reads the same when it
     comes back. Without forwarding, nothing is freed, since that record is static. */
  putPlatformInfo(info);
  if (g_forwarding) return finish(FORWARDED(deviceFreePlatformInfo, logger, info));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t deviceGetInfrastructure(const UmeDevice_Infrastructure_t* infrastructure) {
  begin("deviceGetInfrastructure out=");
  putPointer(infrastructure);
  /* Without forwarding, nothing is written and the call answers success. */
  if (g_forwarding) return finish(FORWARDED(deviceGetInfrastructure, infrastructure));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t signalCreate(Ume_ContextHandle_t context, Ume_SignalHandle_t* signal) {
  begin("signalCreate context=");
  putHandle("context", context);
  if (g_forwarding) return finishOut("signal", FORWARDED(signalCreate, context, signal), signal);
  /* Signal handles come from the same shared counter as every other kind. */
  return finishOut("signal", ownHandle(signal), signal);
}

static Ume_ErrorHandle_t signalSetConfig(Ume_SignalHandle_t signal, const UmeSignal_Config_t** config) {
  begin("signalSetConfig signal=");
  putHandle("signal", signal);
  put(" configs=[");
  for (const UmeSignal_Config_t* const* e = config; e != NULL && *e != NULL; ++e) {
    /* Each config traces as {option timeout}. */
    put("{%u %llu}", (*e)->option, (unsigned long long)(*e)->timeoutDurationUs);
  }
  put("]");
  if (g_forwarding) return finish(FORWARDED(signalSetConfig, signal, config));
  return finish(UME_SUCCESS);
}

static Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t error, const char** message) {
  begin("errorGetMessage error=");
  put("%llu out=", (unsigned long long)error);
  putPointer(message);
  if (g_forwarding) return finish(FORWARDED(errorGetMessage, error, message));
  /* A fixed literal, so the message stays valid for the whole process. */
  if (message != NULL) *message = "traced";
  return finish(UME_SUCCESS);
}

/* The status is the forwarded call's, made before the line is traced. */
static Ume_ErrorHandle_t descriptors(const char* slot, Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** list,
                                     uint32_t count, Ume_ErrorHandle_t status) {
  begin(slot);
  put(" graph=");
  putHandle("graph", graph);
  put(" descriptors=%u[", count);
  /* Null entries trace as null. Every other entry traces only its kind, and each entry is followed
     by a comma. */
  for (uint32_t i = 0; list != NULL && i < count; ++i) {
    if (list[i] == NULL) {
      put("null,");
    } else {
      put("%u,", list[i]->kind);
    }
  }
  put("]");
  return finish(status);
}

static Ume_ErrorHandle_t graphPrepareDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** list,
                                                 uint32_t count) {
  /* The forwarded call runs while the argument list is built, so it finishes before descriptors
     calls begin. */
  return descriptors("graphPrepareDescriptors", graph, list, count,
                     g_forwarding ? FORWARDED(graphPrepareDescriptors, graph, list, count) : UME_SUCCESS);
}

static Ume_ErrorHandle_t graphReleaseDescriptors(Ume_GraphHandle_t graph, const UmeGraph_Descriptor_t** list,
                                                 uint32_t count) {
  return descriptors("graphReleaseDescriptors", graph, list, count,
                     g_forwarding ? FORWARDED(graphReleaseDescriptors, graph, list, count) : UME_SUCCESS);
}

static Ume_ErrorHandle_t graphGetProperty(Ume_GraphHandle_t graph, const UmeGraph_Property_t** properties) {
  begin("graphGetProperty graph=");
  putHandle("graph", graph);
  put(" properties=[");
  /* Only each property's key is traced, up to the first NULL entry. */
  for (const UmeGraph_Property_t* const* p = properties; p != NULL && *p != NULL; ++p) put("%u,", (*p)->key);
  put("]");
  if (g_forwarding) return finish(FORWARDED(graphGetProperty, graph, properties));
  return finish(UME_SUCCESS);
}

/* ---- The provider ----------------------------------------------------------- */

static UmeInterface_t g_provider = {.backendId = 77,
                                    .providerName = "TRACE",
                                    .apiVersion = {{2, 12, 0}, {1, 1, 0}},
                                    .UME_INTERFACE_VER_NAME = {propertyHasCapability,
                                                               backendCreate,
                                                               backendSetConfig,
                                                               backendGetApiVersion,
                                                               backendGetBuildId,
                                                               backendRegisterOpPackage,
                                                               backendGetSupportedOperations,
                                                               backendValidateOpConfig,
                                                               backendFree,
                                                               contextCreate,
                                                               contextSetConfig,
                                                               contextGetBinarySize,
                                                               contextGetBinary,
                                                               contextCreateFromBinary,
                                                               contextFree,
                                                               graphCreate,
                                                               graphCreateSubgraph,
                                                               graphSetConfig,
                                                               graphAddNode,
                                                               graphFinalize,
                                                               graphRetrieve,
                                                               graphExecute,
                                                               graphExecuteAsync,
                                                               tensorCreateContextTensor,
                                                               tensorCreateGraphTensor,
                                                               logCreate,
                                                               logSetLevel,
                                                               logFree,
                                                               profileCreate,
                                                               profileSetConfig,
                                                               profileGetEvents,
                                                               profileGetSubEvents,
                                                               profileGetEventData,
                                                               profileGetExtendedEventData,
                                                               profileFree,
                                                               memRegister,
                                                               memDeregister,
                                                               deviceGetPlatformInfo,
                                                               deviceFreePlatformInfo,
                                                               deviceGetInfrastructure,
                                                               deviceCreate,
                                                               deviceSetConfig,
                                                               deviceGetInfo,
                                                               deviceFree,
                                                               signalCreate,
                                                               signalSetConfig,
                                                               signalTrigger,
                                                               signalFree,
                                                               errorGetMessage,
                                                               errorReserved1,
                                                               errorReserved2,
                                                               graphPrepareDescriptors,
                                                               graphReleaseDescriptors,
                                                               graphGetProperty}};

/* The one provider this library hands out. */
static const UmeInterface_t* g_list[] = {&g_provider};

__attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providerList,
                                                                                   uint32_t* numProviders) {
  /* getProviders traces a line of its own, so each trace starts with how the library was loaded. */
  begin("getProviders");
  /* Missing out-pointers fail before any forward target is loaded. */
  if (providerList == NULL || numProviders == NULL) return finish(UME_COMMON_ERROR_INVALID_ARGUMENT);
  const char* forward = getenv("UME_TRACE_FORWARD");
  /* The target is loaded on the first call that names one. When loading fails, the path is added
     to the line along with the failure status, and no list is handed out. */
  if (forward != NULL && !loadForwardTarget(forward)) {
    put(" forward=");
    putString(forward);
    return finish(UME_BACKEND_ERROR_CANNOT_INITIALIZE);
  }
  *providerList = g_list;
  *numProviders = 1;
  /* Success is answered whether or not calls are forwarded. Only g_forwarding, set inside
     loadForwardTarget, decides which path each slot takes. */
  return finish(UME_SUCCESS);
}
