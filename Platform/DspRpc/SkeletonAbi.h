/* What a skeleton library offers the simulated RPC library: one entry,
 * named in the URI, that receives every method of its sessions. */
#ifndef ZDSPRPC_SKELETON_ABI_H
#define ZDSPRPC_SKELETON_ABI_H

#include "common/interfaces/DspRpc/zdsprpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Method 0 opens a session: inputs {URI text with its NUL, u32 domain id},
 * output {u64 skeleton handle}; handle argument 0. A domain id the skeleton
 * has not seen before starts a fresh domain: its earlier state is dropped.
 * Method 1 closes one: handle argument = the skeleton handle, no buffers.
 * Other methods belong to the skeleton. The result is the invoke status. */
enum { XRPC_METHOD_OPEN = 0, XRPC_METHOD_CLOSE = 1 };

typedef int (*xrpc_skeleton_entry)(uint64_t handle, uint32_t scalars, xrpc_arg* args);

#ifdef __cplusplus
}
#endif

#endif
