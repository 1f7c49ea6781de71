/* The model-library interface of ume-net-run.
 *
 * A model library is a shared library that knows one network. The runner
 * loads it at run time, creates the backend and the context, and then hands
 * the library the provider's interface table: the library composes its graphs
 * through that table (tensors and nodes, no finalize) and describes each
 * graph's inputs and outputs. The runner finalizes and executes the graphs and
 * frees the description with the library's second entry point.
 */
#ifndef UME_MODEL_LIBRARY_H
#define UME_MODEL_LIBRARY_H

#include "api/UmeInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Graph configurations the runner passes on for one graph name (from a
 * backend extension, for instance); graphConfigs is null-terminated. */
typedef struct {
  const char* graphName;
  const UmeGraph_Config_t** graphConfigs;
} UmeModel_GraphConfigInfo_t;

/* One composed graph. inputs and outputs are the graph's application tensors,
 * as registered (ids filled in), in the order the runner binds them; their
 * clientBuf is empty. Everything belongs to the model library until it is
 * handed back to UmeModel_freeGraphsInfo. */
typedef struct {
  const char* graphName;
  Ume_GraphHandle_t graph;
  uint32_t numInputs;
  Ume_Tensor_t* inputs;
  uint32_t numOutputs;
  Ume_Tensor_t* outputs;
} UmeModel_GraphInfo_t;

typedef enum {
  UME_MODEL_NO_ERROR = 0,
  /* The library's own files (weights, manifest) are missing or unreadable. */
  UME_MODEL_ERROR_DATA = 1,
  /* An API call failed; the log callback has the call and its status. */
  UME_MODEL_ERROR_API = 2,
  UME_MODEL_ERROR_INVALID_ARGUMENT = 3,
  /* Memory could not be allocated; nothing the call made is left behind. */
  UME_MODEL_ERROR_MEM_ALLOC = 4
} UmeModel_Error_t;

/* Composes every graph of the network in `context`. Messages go to
 * logCallback (may be null) up to maxLogLevel. On success *graphsInfo and
 * *numGraphs describe the graphs; on failure they stay untouched and graphs
 * already created are left to the context's release. */
typedef UmeModel_Error_t (*UmeModel_ComposeGraphsFn_t)(Ume_BackendHandle_t backend, const UME_INTERFACE_VER_TYPE* api,
                                                       Ume_ContextHandle_t context,
                                                       const UmeModel_GraphConfigInfo_t** graphConfigs,
                                                       uint32_t numGraphConfigs, UmeLog_Callback_t logCallback,
                                                       UmeLog_Level_t maxLogLevel, UmeModel_GraphInfo_t** graphsInfo,
                                                       uint32_t* numGraphs);

/* Frees what UmeModel_composeGraphs handed out; null is ignored. */
typedef UmeModel_Error_t (*UmeModel_FreeGraphsInfoFn_t)(UmeModel_GraphInfo_t* graphsInfo, uint32_t numGraphs);

#define UME_MODEL_COMPOSE_GRAPHS_SYMBOL "UmeModel_composeGraphs"
#define UME_MODEL_FREE_GRAPHS_INFO_SYMBOL "UmeModel_freeGraphsInfo"

#ifdef __cplusplus
}
#endif

#endif
