// The C surface of the simulator control and of the stub and skeleton hooks.
#include "Platform/DspSimControl/DspSimControl.h"

#include <algorithm>
#include <string>

#include "Platform/DspRpc/Domains.hpp"
#include "Platform/DspRpc/SharedMemory.hpp"
#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspSimControl/SimState.hpp"

using ume::dspsim::Domains;
using ume::dspsim::SharedMemory;
using ume::dspsim::SimState;

namespace {
SimState& state() { return SimState::instance(); }
}  // namespace

extern "C" {

// The simulator's rules, log, latch and scripts are cleared before the current domain is ended.
// SharedMemory is not touched here, so shared buffers outlive a reset.
void DspSim_reset(void) {
  state().reset();
  Domains::instance().endCurrent();
}

void DspSim_crashDomain(void) { Domains::instance().crashCurrent(); }

void DspSim_setRecording(int on) { state().setRecording(on != 0); }

void DspSim_getKept(DspSim_Kept_t* out) {
  if (out != nullptr) state().kept(out);
}

// A null rule answers -1, the same status SimState::addFaultRule gives an unknown match or action,
// so the caller sees one failure code.
int DspSim_addFaultRule(const DspSim_FaultRule_t* rule) { return rule == nullptr ? -1 : state().addFaultRule(*rule); }

int DspSim_addCallFault(const DspSim_CallFault_t* fault) {
  return fault == nullptr ? -1 : state().addCallFault(*fault);
}

void DspSim_failNextHandleControl(int status) { state().failNextHandleControl(status); }

uint32_t DspSim_getCallCount(void) { return state().callCount(); }

// SimState::call answers false for a null out or an index at or past the journal's size, which
// becomes -1 here.
int DspSim_getCall(uint32_t index, DspSim_Call_t* out) { return state().call(index, out) ? 0 : -1; }

uint32_t DspSim_getLatencyControls(DspSim_LatencyControl_t* last) { return state().latencyControls(last); }

int DspSim_failNextStubStep(DspSim_StubStep_t step) { return state().failNextStubStep(step) ? 0 : -1; }

// Taking consumes the armed step: with one failure armed, the first call answers 1 and the next
// answers 0.
int DspSim_takeStubStepFailure(DspSim_StubStep_t step) { return state().takeStubStepFailure(step) ? 1 : 0; }

void DspSim_setUnsignedPdSupported(int supported) { state().setUnsignedPdSupported(supported != 0); }

uint32_t DspSim_getLogCount(void) { return state().logCount(); }

int DspSim_getLogEntry(uint32_t index, DspSim_LogEntry_t* out) { return state().logEntry(index, out) ? 0 : -1; }

// Returns the full logged size, which can exceed capacity; a caller compares the two to see that
// the copy was cut.
uint32_t DspSim_getLogBytes(uint32_t index, DspSim_Buffer_t buffer, void* destination, uint32_t capacity) {
  return state().logBytes(index, buffer, destination, capacity);
}

uint32_t DspSim_getLogText(uint32_t index, char* destination, uint32_t capacity) {
  return state().logText(index, destination, capacity);
}

void DspSim_armPause(DspSim_Match_t match, uint32_t value) { state().armPause(match, value); }

int DspSim_waitUntilPaused(uint32_t timeoutMs) { return state().waitUntilPaused(timeoutMs) ? 0 : -1; }

void DspSim_releasePause(void) { state().releasePause(); }

void DspSim_setExecuteMode(DspSim_ExecuteMode_t mode) { state().setExecuteMode(mode); }

int DspSim_scriptOutput(uint32_t tensorId, const void* data, uint32_t size) {
  // Null data is accepted only with size 0. That stores an empty script for the id, so
  // DspSim_getScriptedOutput then answers 0 rather than -1.
  if (data == nullptr && size != 0) return -1;
  state().scriptOutput(tensorId, data, size);
  return 0;
}

int DspSim_scriptExecuteProfile(const DspSim_ExecuteProfile_t* profile) {
  // nodeEntries may be null only when there are no entries, since SimState copies 2 *
  // numNodeEntries words from it.
  if (profile == nullptr || (profile->numNodeEntries != 0 && profile->nodeEntries == nullptr)) return -1;
  state().scriptExecuteProfile(*profile);
  return 0;
}

void DspSim_scriptPhaseTimes(uint64_t umeAcceleratorTime, uint64_t acceleratorTime) {
  state().scriptPhaseTimes(umeAcceleratorTime, acceleratorTime);
}

int DspSim_scriptVerdict(const char* packageName, const char* typeName, uint32_t verdict) {
  if (packageName == nullptr || typeName == nullptr) return -1;
  state().scriptVerdict(packageName, typeName, verdict);
  return 0;
}

uint32_t DspSim_getOutstandingBuffers(void) { return SharedMemory::instance().outstanding(); }

uint32_t DspSim_getSharedBufferSize(int fd) { return SharedMemory::instance().sizeOfDescriptor(fd); }

int DspSim_enterRequest(const DspSim_Request_t* request) {
  // A null request proceeds without reaching SimState, so it is not counted toward
  // DSPSIM_MATCH_NTH_CALL numbers, logged, or matched by any rule.
  return request == nullptr ? DSPSIM_PROCEED : state().enterRequest(*request);
}

void DspSim_leaveRequest(uint32_t transportResult, uint32_t skeletonStatus) {
  state().leaveRequest(transportResult, skeletonStatus);
}

int DspSim_takeSkeletonFault(uint32_t* status, char* message, uint32_t capacity) {
  // The armed fault is taken, and so disarmed, before the output pointers are checked; a caller
  // passing only nulls still consumes it.
  const auto fault = state().takeSkeletonFault();
  if (!fault) return 0;
  if (status != nullptr) *status = fault->status;
  if (message != nullptr && capacity > 0) {
    // The message is cut to capacity - 1 characters and NUL-terminated. For example, a 6-character
    // message with capacity 4 writes its first 3 characters and a NUL, and a fault without a
    // message writes an empty string.
    const size_t n = fault->message ? std::min<size_t>(fault->message->size(), capacity - 1) : 0;
    if (n > 0) fault->message->copy(message, n);
    message[n] = '\0';
  }
  return 1;
}

void DspSim_noteSkeletonMessage(const char* message) { state().noteSkeletonMessage(message); }

DspSim_ExecuteMode_t DspSim_getExecuteMode(void) { return state().executeMode(); }

int64_t DspSim_getScriptedOutput(uint32_t tensorId, void* destination, uint32_t capacity) {
  return state().scriptedOutput(tensorId, destination, capacity);
}

int DspSim_getScriptedExecuteProfile(DspSim_ExecuteProfile_t* profile, uint64_t* nodeEntries, uint32_t capacity) {
  // A null profile answers 0 without reading the script, the same answer as when no profile is
  // scripted.
  return profile != nullptr && state().scriptedExecuteProfile(profile, nodeEntries, capacity) ? 1 : 0;
}

int DspSim_getScriptedPhaseTimes(uint64_t* umeAcceleratorTime, uint64_t* acceleratorTime) {
  if (umeAcceleratorTime == nullptr || acceleratorTime == nullptr) return 0;
  return state().scriptedPhaseTimes(umeAcceleratorTime, acceleratorTime) ? 1 : 0;
}

int DspSim_getScriptedVerdict(const char* packageName, const char* typeName, uint32_t* verdict) {
  if (packageName == nullptr || typeName == nullptr || verdict == nullptr) return 0;
  return state().scriptedVerdict(packageName, typeName, verdict) ? 1 : 0;
}

}  // extern "C"
