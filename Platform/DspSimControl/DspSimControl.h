/* Control of the simulated signal processor, for tests: reset, recording,
 * the request log and call journal, fault rules, the pause latch, scripted
 * outputs, profile data and verdicts, and the count of outstanding shared
 * buffers. Exported by libzdsprpc. */
#ifndef DSPSIM_CONTROL_H
#define DSPSIM_CONTROL_H

#include <stdint.h>

#define DSPSIM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Fresh shared-memory blocks are filled with this byte, so a reader of
 * bytes nobody wrote sees it. */
#define DSPSIM_POISON_BYTE 0xA5u

/* Forgets rules, log, latch, scripts and counters; the current domain ends
 * (its sessions fail as dead until closed). Shared buffers and the
 * recording switch stay. */
DSPSIM_EXPORT void DspSim_reset(void);
/* Crashes the current protection domain now. */
DSPSIM_EXPORT void DspSim_crashDomain(void);

/* ---- fault rules: the first rule matching a request fires ---- */
typedef enum {
  DSPSIM_MATCH_ANY = 0,
  DSPSIM_MATCH_TAG = 1,      /* value: record tag of the request */
  DSPSIM_MATCH_NTH_CALL = 2, /* value: 1-based number of the request since reset */
  DSPSIM_MATCH_METHOD = 3    /* pause latch only: value is the method id of an xhandle64_invoke */
} DspSim_Match_t;

typedef enum {
  DSPSIM_FAULT_CRASH = 1,           /* the domain dies during the call */
  DSPSIM_FAULT_RESET = 2,           /* the session's connection is reset */
  DSPSIM_FAULT_STUB_FAILURE = 3,    /* the stub fails the call itself */
  DSPSIM_FAULT_TRANSPORT_ERROR = 4, /* the invoke fails with status (XRPC_EIO when 0) */
  DSPSIM_FAULT_SKELETON_STATUS = 5  /* the skeleton answers status, with message */
} DspSim_FaultAction_t;

typedef struct {
  DspSim_Match_t match;
  uint32_t value;
  DspSim_FaultAction_t action;
  uint32_t status;
  const char* message; /* copied; may be null */
  uint32_t times;      /* how often the rule fires; 0: every time */
} DspSim_FaultRule_t;

/* 0, or -1 for a null rule or an unknown match or action. */
DSPSIM_EXPORT int DspSim_addFaultRule(const DspSim_FaultRule_t* rule);
/* The next xhandle64_control on any handle answers status (once). */
DSPSIM_EXPORT void DspSim_failNextHandleControl(int status);
/* Steps of the stub that can be made to fail once. */
typedef enum {
  DSPSIM_STUB_CREATE_TRANSPORT = 1, /* createInstance answers null */
  DSPSIM_STUB_RPC_MEMORY_INIT = 2,  /* rpcMemoryInit answers "not initialised" */
  DSPSIM_STUB_RPC_MEMORY_DEINIT = 3 /* rpcMemoryDeinit answers "not initialised" */
} DspSim_StubStep_t;
/* The next call of that stub step fails (once); -1 for an unknown step. */
DSPSIM_EXPORT int DspSim_failNextStubStep(DspSim_StubStep_t step);
/* Whether the simulated domains support unsigned sessions (default 1). */
DSPSIM_EXPORT void DspSim_setUnsignedPdSupported(int supported);

/* ---- recording: whether the request log and the call journal grow ---- */
/* Off (0) by default: neither the log nor the journal keeps anything, so a
 * process of any length holds the simulator's memory flat. On, every
 * request, open, close and call of the RPC library is recorded until a
 * reset; tests that read them switch it on. Switching off keeps what was
 * recorded. */
DSPSIM_EXPORT void DspSim_setRecording(int on);

typedef struct {
  uint32_t logEntries; /* records in the request log */
  uint32_t calls;      /* entries in the call journal */
  uint64_t bytes;      /* capacity of its storage: log, journal, copied bytes, rules, faults, scripts, thread slots */
} DspSim_Kept_t;
/* What the simulator keeps now; nothing is written when out is null. */
DSPSIM_EXPORT void DspSim_getKept(DspSim_Kept_t* out);

/* ---- request log ---- */
typedef enum {
  DSPSIM_LOG_REQUEST = 1, /* one transport run of the stub */
  DSPSIM_LOG_OPEN = 2,    /* one xhandle64_open */
  DSPSIM_LOG_CLOSE = 3    /* one xhandle64_close */
} DspSim_LogKind_t;

typedef enum { DSPSIM_BUFFER_INPUT = 0, DSPSIM_BUFFER_INOUT = 1, DSPSIM_BUFFER_OUTPUT = 2 } DspSim_Buffer_t;

typedef struct {
  DspSim_LogKind_t kind;
  uint32_t tag;             /* request: tag of the input record, 0 without one */
  uint32_t sizes[3];        /* request: input, in-out and output sizes */
  uint32_t transportResult; /* request: what the stub returned */
  uint32_t skeletonStatus;  /* request: the skeleton's status word, 0x7FFFFFFF when it did not answer */
  int32_t rpcStatus;        /* open / close: the library status */
  uint32_t unsignedPd;      /* open: the session runs in an unsigned domain */
  uint32_t domainId;        /* open: the simulated domain it joined, 0 on failure */
} DspSim_LogEntry_t;

DSPSIM_EXPORT uint32_t DspSim_getLogCount(void);
/* 0, or -1 when index is past the log or out is null. */
DSPSIM_EXPORT int DspSim_getLogEntry(uint32_t index, DspSim_LogEntry_t* out);
/* Copies the bytes a request's buffer held when it was sent (the reply
 * buffers as prepared by the host); returns the full size, copies at most
 * capacity bytes. The log keeps the first 16 MiB of an input buffer and the
 * first 4 KiB of a reply buffer. */
DSPSIM_EXPORT uint32_t DspSim_getLogBytes(uint32_t index, DspSim_Buffer_t buffer, void* destination, uint32_t capacity);
/* Text of an open's URI or of the skeleton's message for a request; returns
 * its length, writes at most capacity - 1 characters and a NUL. */
DSPSIM_EXPORT uint32_t DspSim_getLogText(uint32_t index, char* destination, uint32_t capacity);

/* ---- latency controls that reached the RPC library ---- */
typedef struct {
  uint64_t handle; /* the remote handle the request named */
  uint32_t enable;
  uint32_t latency;
  int status; /* what xhandle64_control answered */
} DspSim_LatencyControl_t;
/* Number of well-formed latency controls since the last reset; the last
 * one in *last when there was one and last is not null. */
DSPSIM_EXPORT uint32_t DspSim_getLatencyControls(DspSim_LatencyControl_t* last);

/* ---- call journal: every entry of the RPC library while recording, in the order the calls returned ---- */
typedef enum {
  DSPSIM_CALL_HANDLE_OPEN = 1,         /* handle: the one returned */
  DSPSIM_CALL_HANDLE_CLOSE = 2,        /* handle */
  DSPSIM_CALL_HANDLE_INVOKE = 3,       /* handle; words: scalars */
  DSPSIM_CALL_HANDLE_CONTROL = 4,      /* handle; words: request, data word 0, data word 1, length */
  DSPSIM_CALL_CONTROL = 5,             /* words: request, data word 0, data word 1, length */
  DSPSIM_CALL_SESSION_CONTROL = 6,     /* words: request, data word 0, data word 1, length */
  DSPSIM_CALL_REGISTER_DMA_HANDLE = 7, /* words: fd, size */
  DSPSIM_CALL_REGISTER_BUF_ATTR = 8,   /* handle: address; words: size, fd, attribute */
  DSPSIM_CALL_SHBUF_ALLOC = 9,         /* handle: address returned; words: heap id, flags, size */
  DSPSIM_CALL_SHBUF_FREE = 10,         /* handle: address */
  DSPSIM_CALL_SHBUF_TO_FD = 11         /* handle: address */
} DspSim_CallKind_t;

typedef struct {
  DspSim_CallKind_t kind;
  uint64_t handle;   /* remote handle or address, as the kind says */
  uint32_t words[4]; /* scalar arguments, as the kind says; data words 0 when data was null or short */
  int32_t result;    /* the status or descriptor returned; 0 for calls returning nothing or an address */
} DspSim_Call_t;

/* Calls recorded since the last reset. */
DSPSIM_EXPORT uint32_t DspSim_getCallCount(void);
/* 0, or -1 when index is past the journal or out is null. */
DSPSIM_EXPORT int DspSim_getCall(uint32_t index, DspSim_Call_t* out);

/* ---- call faults: what one entry of the RPC library answers ---- */
#define DSPSIM_ANY_METHOD 0xFFFFFFFFu

typedef enum {
  /* the entry answers status without doing its work; a close still ends its session */
  DSPSIM_CALL_STATUS = 1,
  /* xhandle64_invoke only: the call runs and the skeleton's "res" is status */
  DSPSIM_CALL_SKELETON_RESULT = 2
} DspSim_CallFaultAction_t;

/* kind: HANDLE_OPEN, HANDLE_CLOSE, HANDLE_INVOKE, CONTROL, SESSION_CONTROL or
 * REGISTER_DMA_HANDLE; method: for HANDLE_INVOKE the method id matched, or
 * DSPSIM_ANY_METHOD; times: how many matching calls it takes, 0 every one. */
typedef struct {
  DspSim_CallKind_t kind;
  uint32_t method;
  DspSim_CallFaultAction_t action;
  int32_t status;
  uint32_t times;
} DspSim_CallFault_t;

/* Faults are tried in the order added; the first one matching a call that
 * still has calls left takes it. 0, or -1 for a null fault, another kind or
 * an unknown action. Forgotten by DspSim_reset. */
DSPSIM_EXPORT int DspSim_addCallFault(const DspSim_CallFault_t* fault);

/* ---- pause latch: holds one chosen request in flight ---- */
/* DSPSIM_MATCH_METHOD holds the xhandle64_invoke of that method before it
 * reaches the skeleton; the other matches hold announced requests. */
DSPSIM_EXPORT void DspSim_armPause(DspSim_Match_t match, uint32_t value);
/* 0 once a request is held, -1 after timeoutMs milliseconds. */
DSPSIM_EXPORT int DspSim_waitUntilPaused(uint32_t timeoutMs);
DSPSIM_EXPORT void DspSim_releasePause(void);

/* ---- what the skeleton answers ---- */
typedef enum {
  DSPSIM_EXECUTE_CPU = 0,     /* graphs run on libUmeCpu.so */
  DSPSIM_EXECUTE_SCRIPTED = 1 /* outputs, profile data and verdicts come from the scripts below */
} DspSim_ExecuteMode_t;
DSPSIM_EXPORT void DspSim_setExecuteMode(DspSim_ExecuteMode_t mode);

/* Bytes written into the slot of output tensor id at every execute. */
DSPSIM_EXPORT int DspSim_scriptOutput(uint32_t tensorId, const void* data, uint32_t size);

typedef struct {
  uint32_t acceleratorKind; /* 0 node times in microseconds, 1 in cycles */
  uint64_t umeAcceleratorTime;
  uint64_t acceleratorTime;
  uint64_t acceleratorCycles;
  uint64_t miscAcceleratorTime;
  uint64_t lvrmAcquireTime;
  uint64_t powerOnTime;
  uint64_t yieldCount;
  uint32_t numNodeEntries;
  const uint64_t* nodeEntries; /* numNodeEntries pairs {op id, value} */
} DspSim_ExecuteProfile_t;
/* Profile data the skeleton returns with every execute, in either mode. */
DSPSIM_EXPORT int DspSim_scriptExecuteProfile(const DspSim_ExecuteProfile_t* profile);
/* Times returned in the finalize, load-binary and deinit replies. */
DSPSIM_EXPORT void DspSim_scriptPhaseTimes(uint64_t umeAcceleratorTime, uint64_t acceleratorTime);
/* Verdict of op validation for (package, op type) in scripted mode. */
DSPSIM_EXPORT int DspSim_scriptVerdict(const char* packageName, const char* typeName, uint32_t verdict);

/* ---- shared memory ---- */
DSPSIM_EXPORT uint32_t DspSim_getOutstandingBuffers(void);
/* Size of the live shared buffer whose descriptor is fd; 0 for none. */
DSPSIM_EXPORT uint32_t DspSim_getSharedBufferSize(int fd);

#ifdef __cplusplus
}
#endif

#endif
