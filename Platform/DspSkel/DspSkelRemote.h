/* The remote interface of the DSP skeleton, shared by the stub that calls it
 * and the skeleton that answers. */
#ifndef DSP_SKEL_REMOTE_H
#define DSP_SKEL_REMOTE_H

#include "common/interfaces/DspRpc/zdsprpc.h"

/* Method 2 "run": inputs {u32 input size, u32 in-out size, u32 output size},
 * the input record, the in-out buffer; outputs {u32 skeleton status}, the
 * in-out buffer, the output buffer. Absent buffers have address 0 and length 0. */
enum { DSP_SKEL_METHOD_RUN = 2 };
#define DSP_SKEL_RUN_SCALARS XRPC_SCALARS(DSP_SKEL_METHOD_RUN, 3, 3, 0)
enum {
  DSP_SKEL_RUN_ARG_SIZES = 0,
  DSP_SKEL_RUN_ARG_INPUT = 1,
  DSP_SKEL_RUN_ARG_INOUT_IN = 2,
  DSP_SKEL_RUN_ARG_STATUS = 3,
  DSP_SKEL_RUN_ARG_INOUT_OUT = 4,
  DSP_SKEL_RUN_ARG_OUTPUT = 5,
  DSP_SKEL_RUN_ARG_COUNT = 6
};

#define DSP_SKEL_ENTRY_NAME "ume_skel_handle_invoke"

#endif
