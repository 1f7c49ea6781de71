/* The simulated RPC client library of the signal processor: remote handles,
 * session and DSP-info controls, buffer registration and shared memory.
 * Every status is 0 on success. */
#ifndef ZDSPRPC_H
#define ZDSPRPC_H

#include <stddef.h>
#include <stdint.h>

#define ZDSPRPC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of this library. */
enum {
  XRPC_SUCCESS = 0,
  XRPC_EBADPARM = 2,    /* bad argument, unknown handle or buffer */
  XRPC_EIO = 5,         /* the call did not reach the signal processor */
  XRPC_ENOLIB = 6,      /* skeleton library or its entry not found */
  XRPC_ENOMEM = 12,     /* the library or the skeleton ran out of memory */
  XRPC_EALREADY = 14,   /* the session setting was already made */
  XRPC_EDEAD = 39,      /* the protection domain of the session crashed */
  XRPC_ECONNRESET = 104 /* the session's connection was reset */
};

/* Requests of xhandle64_control, xhandle_control and xsession_control. */
enum { XRPC_CONTROL_LATENCY = 1 };
enum { XRPC_GET_DSP_INFO = 2 };
enum { XRPC_SESSION_THREAD_PARAMS = 1, XRPC_SESSION_UNSIGNED_PD = 2 };

/* One argument entry of xhandle64_invoke: a buffer, or a DMA handle. */
typedef union {
  struct {
    void* ptr;
    size_t len;
  } buf;
  struct {
    int32_t fd;
    uint32_t offset;
  } dma;
} xrpc_arg;

/* The scalars word: method << 24 | input buffers << 16 | output buffers << 8 | handles. */
#define XRPC_SCALARS(method, in, out, handles) \
  ((((uint32_t)(method)) << 24) | (((uint32_t)(in)) << 16) | (((uint32_t)(out)) << 8) | ((uint32_t)(handles)))
#define XRPC_SCALARS_METHOD(s) (((uint32_t)(s)) >> 24)
#define XRPC_SCALARS_INPUTS(s) ((((uint32_t)(s)) >> 16) & 0xFFu)
#define XRPC_SCALARS_OUTPUTS(s) ((((uint32_t)(s)) >> 8) & 0xFFu)
#define XRPC_SCALARS_HANDLES(s) (((uint32_t)(s)) & 0xFFu)

/* "file:///<library>?<entry>&_modver=<v>&_dom=<domain>"; an absolute library
 * path gives the four-slash form "file:////dir/lib.so?...". */
ZDSPRPC_EXPORT int xhandle64_open(const char* uri, uint64_t* handle);
ZDSPRPC_EXPORT int xhandle64_close(uint64_t handle);
ZDSPRPC_EXPORT int xhandle64_invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args);
ZDSPRPC_EXPORT int xhandle64_control(uint64_t handle, uint32_t request, void* data, uint32_t length);

/* XRPC_GET_DSP_INFO: data {domain, attribute, capability}, length 12; the
 * capability is written back, nonzero when unsigned domains are supported. */
ZDSPRPC_EXPORT int xhandle_control(uint32_t request, void* data, uint32_t length);
/* XRPC_SESSION_UNSIGNED_PD: {domain, enable}, length 8.
 * XRPC_SESSION_THREAD_PARAMS: {domain, priority, stack size}, length 12. */
ZDSPRPC_EXPORT int xsession_control(uint32_t request, void* data, uint32_t length);

ZDSPRPC_EXPORT int xregister_dma_handle(int fd, uint32_t size);
ZDSPRPC_EXPORT void xregister_buf_attr(void* address, uint32_t size, int fd, int attribute);

ZDSPRPC_EXPORT void* shbuf_alloc(int heapId, uint32_t flags, uint32_t size);
ZDSPRPC_EXPORT void shbuf_free(void* address);
ZDSPRPC_EXPORT int shbuf_to_fd(void* address);

#ifdef __cplusplus
}
#endif

#endif
