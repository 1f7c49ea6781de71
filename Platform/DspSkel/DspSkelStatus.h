/* Status words of the DSP skeleton (0 success). */
#ifndef DSP_SKEL_STATUS_H
#define DSP_SKEL_STATUS_H

enum {
  DSP_SKEL_OK = 0,
  DSP_SKEL_MALFORMED_RECORD = 1,   /* a size, tag, count or field is out of bounds or inconsistent */
  DSP_SKEL_UNEXPECTED_TAG = 2,     /* the record is not a request */
  DSP_SKEL_NOT_INITIALIZED = 3,    /* no backend-init record was received */
  DSP_SKEL_UNKNOWN_GRAPH = 4,      /* no prepared graph of that name in that context */
  DSP_SKEL_GRAPH_EXISTS = 5,       /* a graph of that name is already prepared in the context */
  DSP_SKEL_PREPARE_FAILED = 6,     /* the graph could not be prepared */
  DSP_SKEL_EXECUTE_FAILED = 7,     /* the graph did not run */
  DSP_SKEL_OP_PACKAGE_FAILED = 8,  /* the op package could not be registered */
  DSP_SKEL_UNSUPPORTED = 9,        /* a valid request this skeleton does not serve */
  DSP_SKEL_UNKNOWN_OP_PACKAGE = 10 /* validation for a package that was not registered */
};

#endif
