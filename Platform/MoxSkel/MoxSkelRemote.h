/* The remote interface of the simulated tensor-accelerator skeleton: method
 * ids, the scalars word of each method and the layout of its primitive
 * buffers. Methods 0 and 1 open and close sessions (SkeletonAbi.h). */
#ifndef MOX_SKEL_REMOTE_H
#define MOX_SKEL_REMOTE_H

#include <stdint.h>

#include "common/interfaces/DspRpc/zdsprpc.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MOX_SKEL_TRANSPORT_CONFIG = 2,
  MOX_SKEL_TRANSPORT_TEARDOWN = 3,
  MOX_SKEL_TRANSPORT_RUN = 4,
  MOX_SKEL_TRANSPORT_DMAHANDLES = 5,
  MOX_SKEL_TRANSPORT_CLEAN_DMAHANDLES = 6,
  MOX_SKEL_TRANSPORT_EXECUTE_DMAHANDLES = 7,
  MOX_SKEL_TRANSPORT_EXECUTE_FASTERIPC_START_POLLING = 8
};

/* Argument entries, in order:
 * config:   {u32 inputs length, u32 outputs length}; inputs; out {i32 res}; outputs
 * teardown: out {i32 res}
 * run:      {u32 inputs, inouts, inouts, outputs, outputs lengths}; inputs; inouts; outputs;
 *           out {i32 res}; inouts (out); outputs (out)
 * dmahandles: {u8 op}; out {u32 moxVa, i32 res}; DMA handle {fd, offset}
 * clean:    {u8 op, 3 bytes padding, u32 fd, offset, size, moxVa}; out {i32 res}
 * execute:  {u32 count}; count x i32 descriptors; out {i32 res}
 * polling:  {u32 fd, 4 bytes padding, u64 queueId}; out {i32 res} */
#define MOX_SKEL_CONFIG_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_CONFIG, 2, 2, 0)
#define MOX_SKEL_TEARDOWN_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_TEARDOWN, 0, 1, 0)
#define MOX_SKEL_RUN_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_RUN, 4, 3, 0)
#define MOX_SKEL_DMAHANDLES_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_DMAHANDLES, 1, 1, 1)
#define MOX_SKEL_CLEAN_DMAHANDLES_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_CLEAN_DMAHANDLES, 1, 1, 0)
#define MOX_SKEL_EXECUTE_DMAHANDLES_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_EXECUTE_DMAHANDLES, 2, 1, 0)
#define MOX_SKEL_POLLING_SCALARS XRPC_SCALARS(MOX_SKEL_TRANSPORT_EXECUTE_FASTERIPC_START_POLLING, 1, 1, 0)

/* "res" of the simulated skeleton: 0 done; a DMA handle or descriptor the
 * session has not mapped. */
enum { MOX_SKEL_OK = 0, MOX_SKEL_UNKNOWN_HANDLE = 1 };

/* First accelerator address handed out for a mapped DMA handle, and the
 * distance between two mappings. */
enum { MOX_SKEL_FIRST_VA = 0x40000000u, MOX_SKEL_VA_STRIDE = 0x00100000u };

#ifdef __cplusplus
}
#endif

#endif
