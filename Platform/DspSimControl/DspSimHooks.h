/* Hooks through which the simulated stub and skeleton reach the simulator's
 * shared state (exported by libzdsprpc next to the control API). */
#ifndef DSPSIM_HOOKS_H
#define DSPSIM_HOOKS_H

#include <stdint.h>

#include "Platform/DspSimControl/DspSimControl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const void* input;
  uint32_t inputSize;
  const void* inout;
  uint32_t inoutSize;
  const void* output;
  uint32_t outputSize;
} DspSim_Request_t;

enum { DSPSIM_PROCEED = 0, DSPSIM_FAIL_IN_STUB = 1 };

/* The stub announces a transport run before it invokes: the request is
 * logged, held when the latch matches it, and a matching fault rule is armed
 * for this thread's next invoke and skeleton call. */
DSPSIM_EXPORT int DspSim_enterRequest(const DspSim_Request_t* request);
/* The stub's result for the request; disarms what was not used. */
DSPSIM_EXPORT void DspSim_leaveRequest(uint32_t transportResult, uint32_t skeletonStatus);

/* The skeleton takes a forced answer armed for this thread: 1 with status
 * and message (message may be empty), 0 when none. */
DSPSIM_EXPORT int DspSim_takeSkeletonFault(uint32_t* status, char* message, uint32_t capacity);
/* The skeleton notes its message for the current request of this thread. */
DSPSIM_EXPORT void DspSim_noteSkeletonMessage(const char* message);

/* The stub takes a failure armed for one of its steps: 1 once armed, else 0. */
DSPSIM_EXPORT int DspSim_takeStubStepFailure(DspSim_StubStep_t step);

DSPSIM_EXPORT DspSim_ExecuteMode_t DspSim_getExecuteMode(void);
/* Size of the scripted output of tensorId, or -1; copies at most capacity bytes. */
DSPSIM_EXPORT int64_t DspSim_getScriptedOutput(uint32_t tensorId, void* destination, uint32_t capacity);
/* 1 and the profile (node entries copied up to capacity pairs) when one is scripted. */
DSPSIM_EXPORT int DspSim_getScriptedExecuteProfile(DspSim_ExecuteProfile_t* profile, uint64_t* nodeEntries,
                                                   uint32_t capacity);
/* 1 when phase times are scripted. */
DSPSIM_EXPORT int DspSim_getScriptedPhaseTimes(uint64_t* umeAcceleratorTime, uint64_t* acceleratorTime);
/* 1 and the verdict when one is scripted. */
DSPSIM_EXPORT int DspSim_getScriptedVerdict(const char* packageName, const char* typeName, uint32_t* verdict);

#ifdef __cplusplus
}
#endif

#endif
