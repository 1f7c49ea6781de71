// The simulator's shared state behind the control API and the hooks: fault
// rules, the request log, the pause latch and the scripts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/DspSimControl/DspSimHooks.h"

namespace ume::dspsim {

// A fault armed for the thread that announced a request; the invoke and the
// skeleton of that request take their part of it.
struct ArmedFault {
  DspSim_FaultAction_t action;
  uint32_t status;
  // Shared with the rule, so that arming a fault allocates nothing; null
  // for none.
  std::shared_ptr<const std::string> message;
};

class SimState {
public:
  static SimState& instance();

  void reset();
  void setRecording(bool on);
  void kept(DspSim_Kept_t* out) const;
  int addFaultRule(const DspSim_FaultRule_t& rule);
  void failNextHandleControl(int status);
  std::optional<int> takeHandleControlFailure();
  void recordLatencyControl(const DspSim_LatencyControl_t& control);
  uint32_t latencyControls(DspSim_LatencyControl_t* last) const;
  bool failNextStubStep(DspSim_StubStep_t step);
  bool takeStubStepFailure(DspSim_StubStep_t step);
  void setUnsignedPdSupported(bool supported);
  bool unsignedPdSupported() const;
  // 0 the first time a domain number is switched to unsigned, XRPC_EALREADY
  // later.
  int requestUnsignedPd(uint32_t domain);
  bool unsignedPdRequested(uint32_t domain) const;

  int enterRequest(const DspSim_Request_t& request);
  void leaveRequest(uint32_t transportResult, uint32_t skeletonStatus);
  // The crash, reset or transport error armed for this thread's invoke.
  std::optional<ArmedFault> takeInvokeFault();
  std::optional<ArmedFault> takeSkeletonFault();
  void noteSkeletonMessage(const char* message);
  void logOpen(const std::string& uri, int status, bool unsignedPd, uint32_t domainId);
  void logClose(uint64_t handle, int status);

  int addCallFault(const DspSim_CallFault_t& fault);
  // The fault that takes this call, if any (method only matters for invokes).
  std::optional<DspSim_CallFault_t> takeCallFault(DspSim_CallKind_t kind, uint32_t method);
  // Arms a forced "res" for the skeleton call this thread makes next.
  void armSkeletonResult(int32_t status);
  // Holds an invoke of method while the latch matches it.
  void holdInvoke(uint32_t method);

  void journalCall(const DspSim_Call_t& call);
  uint32_t callCount() const;
  bool call(uint32_t index, DspSim_Call_t* out) const;

  uint32_t logCount() const;
  bool logEntry(uint32_t index, DspSim_LogEntry_t* out) const;
  uint32_t logBytes(uint32_t index, DspSim_Buffer_t buffer, void* destination, uint32_t capacity) const;
  uint32_t logText(uint32_t index, char* destination, uint32_t capacity) const;

  void armPause(DspSim_Match_t match, uint32_t value);
  bool waitUntilPaused(uint32_t timeoutMs);
  void releasePause();

  void setExecuteMode(DspSim_ExecuteMode_t mode);
  DspSim_ExecuteMode_t executeMode() const;
  void scriptOutput(uint32_t tensorId, const void* data, uint32_t size);
  int64_t scriptedOutput(uint32_t tensorId, void* destination, uint32_t capacity) const;
  void scriptExecuteProfile(const DspSim_ExecuteProfile_t& profile);
  bool scriptedExecuteProfile(DspSim_ExecuteProfile_t* profile, uint64_t* entries, uint32_t capacity) const;
  void scriptPhaseTimes(uint64_t umeAcceleratorTime, uint64_t acceleratorTime);
  bool scriptedPhaseTimes(uint64_t* umeAcceleratorTime, uint64_t* acceleratorTime) const;
  void scriptVerdict(const std::string& package, const std::string& type, uint32_t verdict);
  bool scriptedVerdict(const std::string& package, const std::string& type, uint32_t* verdict) const;

private:
  struct Rule {
    DspSim_FaultRule_t rule;
    std::shared_ptr<const std::string> message;
    uint32_t fired = 0;
  };
  struct LogRecord {
    DspSim_LogEntry_t entry{};
    std::vector<uint8_t> bytes[3];
    uint32_t fullSize[3] = {0, 0, 0};
    std::string text;
  };
  struct Latch {
    bool armed = false;
    DspSim_Match_t match = DSPSIM_MATCH_ANY;
    uint32_t value = 0;
    bool held = false;
  };

  struct CallFault {
    DspSim_CallFault_t fault;
    uint32_t taken = 0;
  };

  // What one thread carries from announcing a request to leaving it: the
  // faults armed for its invoke and its skeleton call, and its log record.
  // Kept here rather than in thread_locals: the first use of a thread_local
  // of a loaded library on a thread allocates (its block, its destructor's
  // registration), and glibc ends the process when that fails.
  struct ThreadRequest {
    std::thread::id thread;  // none: the slot is free
    std::optional<ArmedFault> invokeFault;
    std::optional<ArmedFault> skeletonFault;
    int64_t logIndex = -1;
  };

  static bool matches(DspSim_Match_t match, uint32_t value, uint32_t tag, uint32_t callNumber);
  void holdWhileLatched(std::unique_lock<std::mutex>& lock);
  void holdIfLatched(std::unique_lock<std::mutex>& lock, uint32_t tag, uint32_t callNumber);
  // The calling thread's slot, or null; claimSlot takes a free one when it
  // has none, adding one when every slot is taken (null, the thread neither
  // logged nor faulted, only when no memory is left). Called with mutex_
  // held.
  ThreadRequest* slotOfThisThread();
  ThreadRequest* claimSlot();
  // Frees the slot once it carries nothing.
  static void releaseIfIdle(ThreadRequest* slot);
  // The calling thread's slot when it has a record in the log, or null.
  ThreadRequest* loggedSlotOfThisThread();
  // Takes the fault armed for the calling thread's request in `armed`.
  std::optional<ArmedFault> takeFault(std::optional<ArmedFault> ThreadRequest::*armed);
  // Appends a request's record; its index, or -1 when it cannot be stored.
  int64_t storeRequest(const DspSim_Request_t& request, uint32_t tag);

  mutable std::mutex mutex_;
  std::condition_variable latchChanged_;
  std::vector<Rule> rules_;
  std::vector<CallFault> callFaults_;
  // Off by default: a process that runs for ever keeps a flat footprint.
  bool recording_ = false;
  std::vector<LogRecord> log_;
  std::vector<DspSim_Call_t> journal_;
  // As many slots as threads have been inside requests at once; a node's
  // address stays put while others come and go.
  std::list<ThreadRequest> threads_;
  uint32_t callCount_ = 0;
  Latch latch_;
  // A held request waits until the generation moves (release, re-arm or reset).
  uint64_t latchGeneration_ = 0;
  std::optional<int> handleControlFailure_;
  uint32_t latencyControlCount_ = 0;
  DspSim_LatencyControl_t lastLatencyControl_{};
  bool unsignedPdSupported_ = true;
  std::vector<DspSim_StubStep_t> failingStubSteps_;
  std::vector<uint32_t> unsignedDomains_;

  DspSim_ExecuteMode_t mode_ = DSPSIM_EXECUTE_CPU;
  std::map<uint32_t, std::vector<uint8_t>> outputs_;
  std::optional<DspSim_ExecuteProfile_t> profile_;
  std::vector<uint64_t> profileEntries_;
  std::optional<std::pair<uint64_t, uint64_t>> phaseTimes_;
  std::map<std::pair<std::string, std::string>, uint32_t> verdicts_;
};

}  // namespace ume::dspsim
