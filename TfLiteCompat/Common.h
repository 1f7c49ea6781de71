// The kernel interface records: the C structs and enums through which a
// kernel sees its context, node and tensors. Names, member order and enum
// values follow TensorFlow Lite's public C layout so that kernels written
// for that interface compile and behave unchanged.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of every context callback and kernel entry point. Only kTfLiteOk lets the caller go on;
// the shown kernels return kTfLiteError for refused input.
typedef enum TfLiteStatus {
  kTfLiteOk = 0,
  kTfLiteError = 1,
  kTfLiteDelegateError = 2,
  kTfLiteApplicationError = 3,
  kTfLiteDelegateDataNotFound = 4,
  kTfLiteDelegateDataWriteError = 5,
  kTfLiteDelegateDataReadError = 6,
  kTfLiteUnresolvedOps = 7,
  kTfLiteCancelled = 8,
} TfLiteStatus;

// Element type of a tensor. The kernels switch on it to choose the C element type they read
// through TfLitePtrUnion, and refuse values they do not handle.
typedef enum TfLiteType {
  kTfLiteNoType = 0,
  kTfLiteFloat32 = 1,
  kTfLiteInt32 = 2,
  kTfLiteUInt8 = 3,
  kTfLiteInt64 = 4,
  kTfLiteString = 5,
  kTfLiteBool = 6,
  kTfLiteInt16 = 7,
  kTfLiteComplex64 = 8,
  kTfLiteInt8 = 9,
  kTfLiteFloat16 = 10,
  kTfLiteFloat64 = 11,
  kTfLiteComplex128 = 12,
  kTfLiteUInt64 = 13,
  kTfLiteResource = 14,
  kTfLiteVariant = 15,
  kTfLiteUInt32 = 16,
  kTfLiteUInt16 = 17,
  kTfLiteInt4 = 18,
} TfLiteType;

// Upper-case name of a type ("FLOAT32"); "Unknown type" for other values.
const char* TfLiteTypeGetName(TfLiteType type);

// Where a tensor's buffer lives. The values keep the C interface numbering, so a tensor's
// allocation_type can be compared with these constants unchanged.
typedef enum TfLiteAllocationType {
  kTfLiteMemNone = 0,
  kTfLiteMmapRo = 1,
  kTfLiteArenaRw = 2,
  kTfLiteArenaRwPersistent = 3,
  kTfLiteDynamic = 4,
  kTfLitePersistentRo = 5,
  kTfLiteCustom = 6,
} TfLiteAllocationType;

// Slots for external contexts a graph can carry. kTfLiteMaxExternalContexts counts the four kinds
// before it and is not a kind itself.
typedef enum TfLiteExternalContextType {
  kTfLiteEigenContext = 0,
  kTfLiteGemmLowpContext = 1,
  kTfLiteEdgeTpuContext = 2,
  kTfLiteCpuBackendContext = 3,
  kTfLiteMaxExternalContexts = 4,
} TfLiteExternalContextType;

typedef enum TfLiteQuantizationType {
  kTfLiteNoQuantization = 0,
  kTfLiteAffineQuantization = 1,
} TfLiteQuantizationType;

// Index of an absent optional operand in a node's inputs.
#define kTfLiteOptionalTensor (-1)

// Delegate-side buffer id. It is kept only so TfLiteTensor has the same layout.
typedef int TfLiteBufferHandle;

// Size-prefixed arrays; the elements follow the header in one allocation.
typedef struct TfLiteIntArray {
  // Number of elements stored in data; the flexible array has no capacity field, so size is the
  // only bound on indexing.
  int size;
  int data[];
} TfLiteIntArray;

typedef struct TfLiteFloatArray {
  int size;
  float data[];
} TfLiteFloatArray;

// Declared here with its companions; kernels copy arrays with TfLiteIntArrayCopy, as the
// concatenation Prepare does with its input dims.
size_t TfLiteIntArrayGetSizeInBytes(int size);
// Arrays come from the C heap (free releases them). A negative size gives
// null.
TfLiteIntArray* TfLiteIntArrayCreate(int size);
TfLiteIntArray* TfLiteIntArrayCopy(const TfLiteIntArray* src);
int TfLiteIntArrayEqual(const TfLiteIntArray* a, const TfLiteIntArray* b);
int TfLiteIntArrayEqualsArray(const TfLiteIntArray* a, int b_size, const int b_data[]);
void TfLiteIntArrayFree(TfLiteIntArray* a);

size_t TfLiteFloatArrayGetSizeInBytes(int size);
TfLiteFloatArray* TfLiteFloatArrayCreate(int size);
TfLiteFloatArray* TfLiteFloatArrayCopy(const TfLiteFloatArray* src);
void TfLiteFloatArrayFree(TfLiteFloatArray* a);

typedef struct TfLiteComplex64 {
  float re, im;
} TfLiteComplex64;

typedef struct TfLiteComplex128 {
  double re, im;
} TfLiteComplex128;

// Half-precision value kept as its raw 16 bits; the struct gives the type its own name but no
// arithmetic.
typedef struct TfLiteFloat16 {
  uint16_t data;
} TfLiteFloat16;

// Per-tensor quantization: real = scale * (quantized - zero_point).
typedef struct TfLiteQuantizationParams {
  float scale;
  int32_t zero_point;
} TfLiteQuantizationParams;

// Per-channel form of quantization. scale and zero_point hold one entry per slice along
// quantized_dimension.
typedef struct TfLiteAffineQuantization {
  TfLiteFloatArray* scale;
  TfLiteIntArray* zero_point;
  int32_t quantized_dimension;
} TfLiteAffineQuantization;

typedef struct TfLiteQuantization {
  TfLiteQuantizationType type;
  // TfLiteAffineQuantization* for kTfLiteAffineQuantization.
  void* params;
} TfLiteQuantization;

// One pointer to a tensor's buffer, seen through the member that matches the tensor's type. For
// example, float32 uses f and int64 uses i64. The concatenation kernel reads raw_const for any
// type and copies by byte width.
typedef union TfLitePtrUnion {
  int32_t* i32;
  uint32_t* u32;
  int64_t* i64;
  uint64_t* u64;
  float* f;
  TfLiteFloat16* f16;
  double* f64;
  char* raw;
  const char* raw_const;
  uint8_t* uint8;
  bool* b;
  int16_t* i16;
  uint16_t* ui16;
  TfLiteComplex64* c64;
  TfLiteComplex128* c128;
  int8_t* int8;
  void* data;
} TfLitePtrUnion;

typedef enum TfLiteDimensionType {
  kTfLiteDimDense = 0,
  kTfLiteDimSparseCSR = 1,
} TfLiteDimensionType;

// dense_size describes a dense dimension. array_segments and array_indices describe a
// CSR-compressed one.
typedef struct TfLiteDimensionMetadata {
  TfLiteDimensionType format;
  int dense_size;
  TfLiteIntArray* array_segments;
  TfLiteIntArray* array_indices;
} TfLiteDimensionMetadata;

typedef struct TfLiteSparsity {
  TfLiteIntArray* traversal_order;
  TfLiteIntArray* block_map;
  TfLiteDimensionMetadata* dim_metadata;
  int dim_metadata_size;
} TfLiteSparsity;

// Never defined here: delegates are not part of this runtime, the members
// that point at them only keep the layout.
struct TfLiteDelegate;
struct TfLiteDelegateParams;
struct TfLiteEvalTensor;
struct TfLiteOpaqueContext;
struct TfLiteRegistrationExternal;

typedef struct TfLiteTensor {
  TfLiteType type;
  TfLitePtrUnion data;
  // Shape of the tensor, one entry per dimension. ReadConstantIndices treats a null dims as
  // unusable rather than as a scalar.
  TfLiteIntArray* dims;
  // Per-tensor scale and zero point. The comparison and concatenation kernels read these, not the
  // quantization member, when they decide whether to rescale.
  TfLiteQuantizationParams params;
  TfLiteAllocationType allocation_type;
  // Size of the buffer in bytes. ReadConstantIndices refuses a tensor whose bytes are fewer than
  // its element count times the element width, so it never reads past the buffer.
  size_t bytes;
  const void* allocation;
  const char* name;
  struct TfLiteDelegate* delegate;
  TfLiteBufferHandle buffer_handle;
  bool data_is_stale;
  bool is_variable;
  TfLiteQuantization quantization;
  TfLiteSparsity* sparsity;
  const TfLiteIntArray* dims_signature;
} TfLiteTensor;

// One operation in the graph. inputs and outputs hold tensor indices, and an input of
// kTfLiteOptionalTensor marks an operand that is left out.
typedef struct TfLiteNode {
  TfLiteIntArray* inputs;
  TfLiteIntArray* outputs;
  TfLiteIntArray* intermediates;
  TfLiteIntArray* temporaries;
  void* user_data;
  // Op-specific options whose type depends on the op. The concatenation kernel casts it to
  // TfLiteConcatenationParams and checks it for null in Prepare before using it.
  void* builtin_data;
  const void* custom_initial_data;
  int custom_initial_data_size;
  struct TfLiteDelegate* delegate;
  bool might_have_side_effect;
} TfLiteNode;

struct TfLiteContext;

// Base of the shared per-graph contexts. ExternalCpuBackendContext derives from it and sets type
// and Refresh in its constructor.
typedef struct TfLiteExternalContext {
  TfLiteExternalContextType type;
  TfLiteStatus (*Refresh)(struct TfLiteContext* context);
} TfLiteExternalContext;

struct TfLiteRegistration;

// The runtime seen by a kernel: the tensor table plus callbacks. Kernels reach tensors, resizing,
// error reports and external contexts only through these members.
typedef struct TfLiteContext {
  size_t tensors_size;
  TfLiteStatus (*GetExecutionPlan)(struct TfLiteContext* context, TfLiteIntArray** execution_plan);
  TfLiteTensor* tensors;
  void* impl_;
  // Sets a tensor's shape. The concatenation Prepare passes it a copy of the first input's dims,
  // with the axis entry replaced by the summed axis sizes.
  TfLiteStatus (*ResizeTensor)(struct TfLiteContext*, TfLiteTensor* tensor, TfLiteIntArray* new_size);
  void (*ReportError)(struct TfLiteContext*, const char* msg, ...);
  TfLiteStatus (*AddTensors)(struct TfLiteContext*, int tensors_to_add, int* first_new_tensor_index);
  TfLiteStatus (*GetNodeAndRegistration)(struct TfLiteContext*, int node_index, TfLiteNode** node,
                                         struct TfLiteRegistration** registration);
  TfLiteStatus (*ReplaceNodeSubsetsWithDelegateKernels)(struct TfLiteContext*, struct TfLiteRegistration registration,
                                                        const TfLiteIntArray* nodes_to_replace,
                                                        struct TfLiteDelegate* delegate);
  // Thread count the graph suggests. CpuBackendContext::GetFromContext copies it into the backend
  // context on every call, so a change takes effect on the next lookup.
  int recommended_num_threads;
  // May be null. CpuBackendContext::GetFromContext and the Refresh callback both test it before
  // calling it.
  TfLiteExternalContext* (*GetExternalContext)(struct TfLiteContext*, TfLiteExternalContextType);
  void (*SetExternalContext)(struct TfLiteContext*, TfLiteExternalContextType, TfLiteExternalContext*);
  bool allow_fp32_relax_to_fp16;
  void* profiler;
  void* (*AllocatePersistentBuffer)(struct TfLiteContext* ctx, size_t bytes);
  TfLiteStatus (*AllocateBufferForEval)(struct TfLiteContext* ctx, size_t bytes, void** ptr);
  TfLiteStatus (*RequestScratchBufferInArena)(struct TfLiteContext* ctx, size_t bytes, int* buffer_idx);
  void* (*GetScratchBuffer)(struct TfLiteContext* ctx, int buffer_idx);
  TfLiteStatus (*ResizeTensorExplicit)(struct TfLiteContext* ctx, TfLiteTensor* tensor, int dims, const int* shape);
  TfLiteStatus (*PreviewDelegatePartitioning)(struct TfLiteContext* context, const TfLiteIntArray* nodes_to_replace,
                                              struct TfLiteDelegateParams** partition_params_array,
                                              int* num_partitions);
  TfLiteTensor* (*GetTensor)(const struct TfLiteContext* context, int tensor_idx);
  struct TfLiteEvalTensor* (*GetEvalTensor)(const struct TfLiteContext* context, int tensor_idx);
  TfLiteStatus (*GetModelMetadata)(const struct TfLiteContext* context, const char* name, const char** ptr,
                                   size_t* bytes);
  TfLiteStatus (*AcquireSubgraphContext)(struct TfLiteContext* context, int subgraph_index,
                                         struct TfLiteContext** acquired_context);
  TfLiteStatus (*ReleaseSubgraphContext)(struct TfLiteContext* context, int subgraph_index);
} TfLiteContext;

// In C++ the members left out of a brace initializer are zero without a
// missing-initializer warning, so kernel records can name only what they set.
#ifdef __cplusplus
#define TFLITE_DEFAULT_ZERO = {}
#else
#define TFLITE_DEFAULT_ZERO
#endif

// A kernel's entry points. Kernel files fill only the first four.
typedef struct TfLiteRegistration {
  void* (*init)(TfLiteContext* context, const char* buffer, size_t length)TFLITE_DEFAULT_ZERO;
  void (*free)(TfLiteContext* context, void* buffer) TFLITE_DEFAULT_ZERO;
  // Checks types and shapes and sizes the outputs; the shown kernels do all validation here so
  // that invoke can assume it.
  TfLiteStatus (*prepare)(TfLiteContext* context, TfLiteNode* node) TFLITE_DEFAULT_ZERO;
  // Computes the outputs. The shown kernels fetch their tensors again here instead of keeping
  // state from prepare, since their init is null.
  TfLiteStatus (*invoke)(TfLiteContext* context, TfLiteNode* node) TFLITE_DEFAULT_ZERO;
  const char* (*profiling_string)(const TfLiteContext* context, const TfLiteNode* node)TFLITE_DEFAULT_ZERO;
  // Every Register_ function shown lists only the first four members, so this and the members
  // after it stay zero.
  int32_t builtin_code TFLITE_DEFAULT_ZERO;
  const char* custom_name TFLITE_DEFAULT_ZERO;
  int version TFLITE_DEFAULT_ZERO;
  struct TfLiteRegistrationExternal* registration_external TFLITE_DEFAULT_ZERO;
} TfLiteRegistration;

#undef TFLITE_DEFAULT_ZERO

#ifdef __cplusplus
}  // extern "C"
#endif
