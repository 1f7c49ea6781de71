/*
 * Holds all of the simulator's test-facing state in one process-wide object, with every member
 * guarded by one mutex. A stub request flows through it in order. enterRequest counts the request,
 * logs it while recording, may hold it at the pause latch, and arms the first matching fault rule
 * in a slot kept for the calling thread. The invoke and skeleton take those faults with
 * takeInvokeFault and takeSkeletonFault. leaveRequest then writes the results into the log record
 * and clears the slot. Call faults, the call journal, latency controls and the skeleton scripts
 * are kept separately and are read back through the C control surface.
 */
#include "Platform/DspSimControl/SimState.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "common/interfaces/DspRpc/zdsprpc.h"

namespace ume::dspsim {
namespace {

// Copies of larger buffers are cut here; their full size is still logged.
// The example networks' graph records (up to 7 MB of float weights) fit
// whole, so tests can decode them as the skeleton does.
constexpr uint32_t kMaxLoggedBytes = 16u << 20;
// Reply buffers are logged up to here: the fixed-size records the host
// prepares (responses, reports, the execute request's head) fit; an
// execute's output slots and per-op profile entries do not, so an execute
// does not copy, and keep for the process's life, bytes per node.
constexpr uint32_t kMaxLoggedReplyBytes = 4096;
// Stored as a new request record's skeletonStatus; it stays there until leaveRequest writes the
// stub's value.
constexpr uint32_t kNoSkeletonAnswer = 0x7FFFFFFF;

// The tag is the second 32-bit word of the input, in host byte order. A null input or one shorter
// than 8 bytes gives 0, so a DSPSIM_MATCH_TAG rule with value 0 also matches those requests.
uint32_t recordTag(const void* input, uint32_t size) {
  if (input == nullptr || size < 8) return 0;
  uint32_t tag;
  std::memcpy(&tag, static_cast<const uint8_t*>(input) + 4, sizeof(tag));
  return tag;
}

// Returns the full text length even when the copy is cut. For example, "hello" with capacity 3
// writes "he" and a NUL and returns 5. A null destination or capacity 0 writes nothing.
uint32_t copyText(const std::string& text, char* destination, uint32_t capacity) {
  if (destination != nullptr && capacity > 0) {
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
  }
  return static_cast<uint32_t>(text.size());
}

}  // namespace

// The simulated signal processor outlives anything the host process tears
// down: never destroyed, so a request held in flight (or a thread still
// inside one) meets live state while the process exits. Built in static
// storage, so that the first request allocates nothing for it.
SimState& SimState::instance() {
  // Placement new into static storage: the object is constructed on first use and its destructor
  // never runs.
  alignas(SimState) static unsigned char storage[sizeof(SimState)];
  static SimState* const state = new (storage) SimState;
  return *state;
}

void SimState::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
  callFaults_.clear();
  // The logs give their storage back too, so that a flow after a reset
  // grows them again as the first one did.
  std::vector<LogRecord>().swap(log_);
  std::vector<DspSim_Call_t>().swap(journal_);
  // Requests in flight keep their armed faults but no longer have a record.
  for (ThreadRequest& slot : threads_) {
    // Log indexes point into the log just emptied, so every slot drops its index. Slots left with
    // no armed fault are then freed for other threads.
    slot.logIndex = -1;
    releaseIfIdle(&slot);
  }
  callCount_ = 0;
  latch_ = Latch{};
  // A thread held in holdWhileLatched waits for the generation to change, so this bump plus
  // notify_all releases it. Replacing latch_ also clears held.
  ++latchGeneration_;
  latchChanged_.notify_all();
  handleControlFailure_.reset();
  latencyControlCount_ = 0;
  lastLatencyControl_ = {};
  failingStubSteps_.clear();
  // The recording switch is not touched here, so a reset keeps recording on or off as it was.
  unsignedPdSupported_ = true;
  unsignedDomains_.clear();
  mode_ = DSPSIM_EXECUTE_CPU;
  outputs_.clear();
  profile_.reset();
  profileEntries_.clear();
  phaseTimes_.reset();
  verdicts_.clear();
}

void SimState::setRecording(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = on;
}

void SimState::kept(DspSim_Kept_t* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An estimate built from capacities, not sizes, plus the fixed size of each map key and value;
  // map node overhead is not counted.
  uint64_t bytes = log_.capacity() * sizeof(LogRecord) + journal_.capacity() * sizeof(DspSim_Call_t);
  for (const LogRecord& record : log_) {
    for (const std::vector<uint8_t>& copy : record.bytes) bytes += copy.capacity();
    bytes += record.text.capacity();
  }
  bytes += rules_.capacity() * sizeof(Rule) + callFaults_.capacity() * sizeof(CallFault);
  for (const Rule& rule : rules_) bytes += rule.message ? sizeof(std::string) + rule.message->capacity() : 0;
  bytes += failingStubSteps_.capacity() * sizeof(DspSim_StubStep_t) + unsignedDomains_.capacity() * sizeof(uint32_t);
  for (const auto& [id, output] : outputs_) bytes += sizeof(id) + sizeof(output) + output.capacity();
  bytes += profileEntries_.capacity() * sizeof(uint64_t);
  bytes += threads_.size() * sizeof(ThreadRequest);
  for (const auto& [key, verdict] : verdicts_) {
    bytes += sizeof(key) + key.first.capacity() + key.second.capacity() + sizeof(verdict);
  }
  out->logEntries = static_cast<uint32_t>(log_.size());
  out->calls = static_cast<uint32_t>(journal_.size());
  out->bytes = bytes;
}

int SimState::addFaultRule(const DspSim_FaultRule_t& rule) {
  // A C caller may pass any number in the enum fields: read them as plain
  // words.
  uint32_t match, action;
  std::memcpy(&match, &rule.match, sizeof(match));
  std::memcpy(&action, &rule.action, sizeof(action));
  // Only matches 0 to 2 are accepted, so DSPSIM_MATCH_METHOD (3), which only the pause latch uses,
  // gives -1. Actions must lie in 1 to 5.
  if (match > DSPSIM_MATCH_NTH_CALL || action < DSPSIM_FAULT_CRASH || action > DSPSIM_FAULT_SKELETON_STATUS) return -1;
  // The message is copied into a shared string and the stored rule's pointer is nulled, so the
  // caller's buffer is not kept. Each armed fault later shares that string. The fired count starts
  // at 0.
  Rule entry{rule, rule.message != nullptr ? std::make_shared<const std::string>(rule.message) : nullptr, 0};
  entry.rule.message = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(std::move(entry));
  return 0;
}

void SimState::failNextHandleControl(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  handleControlFailure_ = status;
}

std::optional<int> SimState::takeHandleControlFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  // One-shot: the failure is returned once and cleared, so the next handle control proceeds
  // normally.
  std::optional<int> failure = handleControlFailure_;
  handleControlFailure_.reset();
  return failure;
}

void SimState::recordLatencyControl(const DspSim_LatencyControl_t& control) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++latencyControlCount_;
  lastLatencyControl_ = control;
}

int SimState::addCallFault(const DspSim_CallFault_t& fault) {
  uint32_t kind, action;
  std::memcpy(&kind, &fault.kind, sizeof(kind));
  std::memcpy(&action, &fault.action, sizeof(action));
  const bool knownKind = kind == DSPSIM_CALL_HANDLE_OPEN || kind == DSPSIM_CALL_HANDLE_CLOSE ||
                         kind == DSPSIM_CALL_HANDLE_INVOKE || kind == DSPSIM_CALL_CONTROL ||
                         kind == DSPSIM_CALL_SESSION_CONTROL || kind == DSPSIM_CALL_REGISTER_DMA_HANDLE;
  // DSPSIM_CALL_SKELETON_RESULT is valid only with HANDLE_INVOKE; for example, kind CONTROL with
  // that action gives -1.
  const bool knownAction =
      action == DSPSIM_CALL_STATUS || (action == DSPSIM_CALL_SKELETON_RESULT && kind == DSPSIM_CALL_HANDLE_INVOKE);
  if (!knownKind || !knownAction) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  callFaults_.push_back({fault, 0});
  return 0;
}

// Faults are scanned in the order they were added, skipping any whose times are used up (times 0
// never runs out). The method is compared only for HANDLE_INVOKE with a specific method; every
// other kind ignores it. The use is counted when the fault is taken.
std::optional<DspSim_CallFault_t> SimState::takeCallFault(DspSim_CallKind_t kind, uint32_t method) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (CallFault& entry : callFaults_) {
    const DspSim_CallFault_t& fault = entry.fault;
    if (fault.kind != kind || (fault.times != 0 && entry.taken >= fault.times)) continue;
    if (kind == DSPSIM_CALL_HANDLE_INVOKE && fault.method != DSPSIM_ANY_METHOD && fault.method != method) continue;
    ++entry.taken;
    return fault;
  }
  return std::nullopt;
}

void SimState::armSkeletonResult(int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Arms the skeleton fault in this thread's slot, claiming a slot if the thread has none. When no
  // slot can be allocated, nothing is armed and the invoke runs unforced.
  if (ThreadRequest* slot = claimSlot()) {
    slot->skeletonFault = ArmedFault{DSPSIM_FAULT_SKELETON_STATUS, static_cast<uint32_t>(status), nullptr};
  }
}

void SimState::holdInvoke(uint32_t method) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds only an invoke whose method id equals the latch value, and only while the latch is armed
  // and has not yet held another call.
  if (latch_.armed && !latch_.held && latch_.match == DSPSIM_MATCH_METHOD && latch_.value == method) {
    holdWhileLatched(lock);
  }
}

void SimState::journalCall(const DspSim_Call_t& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While recording is off, calls are not journaled, so the journal does not grow.
  if (!recording_) return;
  // Observes the call only: an entry that cannot be stored is dropped, and
  // the call answers as the platform's would.
  try {
    journal_.push_back(call);
  } catch (const std::bad_alloc&) {
  }
}

uint32_t SimState::callCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(journal_.size());
}

bool SimState::call(uint32_t index, DspSim_Call_t* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out == nullptr || index >= journal_.size()) return false;
  *out = journal_[index];
  return true;
}

uint32_t SimState::latencyControls(DspSim_LatencyControl_t* last) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // *last is written only after at least one latency control has been recorded; with a count of 0
  // it is left as it was.
  if (last != nullptr && latencyControlCount_ != 0) *last = lastLatencyControl_;
  return latencyControlCount_;
}

bool SimState::failNextStubStep(DspSim_StubStep_t step) {
  if (step != DSPSIM_STUB_CREATE_TRANSPORT && step != DSPSIM_STUB_RPC_MEMORY_INIT &&
      step != DSPSIM_STUB_RPC_MEMORY_DEINIT)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Steps are queued. Arming the same step twice makes its next two calls fail, since each take
  // removes only one entry.
  failingStubSteps_.push_back(step);
  return true;
}

bool SimState::takeStubStepFailure(DspSim_StubStep_t step) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(failingStubSteps_.begin(), failingStubSteps_.end(), step);
  if (it == failingStubSteps_.end()) return false;
  failingStubSteps_.erase(it);
  return true;
}

void SimState::setUnsignedPdSupported(bool supported) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsignedPdSupported_ = supported;
}

bool SimState::unsignedPdSupported() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unsignedPdSupported_;
}

int SimState::requestUnsignedPd(uint32_t domain) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each domain id can be requested once until a reset; asking again for the same id answers
  // XRPC_EALREADY.
  if (std::find(unsignedDomains_.begin(), unsignedDomains_.end(), domain) != unsignedDomains_.end()) {
    return XRPC_EALREADY;
  }
  unsignedDomains_.push_back(domain);
  return XRPC_SUCCESS;
}

bool SimState::unsignedPdRequested(uint32_t domain) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(unsignedDomains_.begin(), unsignedDomains_.end(), domain) != unsignedDomains_.end();
}

bool SimState::matches(DspSim_Match_t match, uint32_t value, uint32_t tag, uint32_t callNumber) {
  switch (match) {
    case DSPSIM_MATCH_ANY: return true;
    case DSPSIM_MATCH_TAG: return tag == value;
    // callNumber is 1-based and counts stub requests since the last reset, including those not
    // recorded.
    case DSPSIM_MATCH_NTH_CALL: return callNumber == value;
    case DSPSIM_MATCH_METHOD: return false;  // invokes only, see holdInvoke
  }
  return false;
}

void SimState::holdIfLatched(std::unique_lock<std::mutex>& lock, uint32_t tag, uint32_t callNumber) {
  // Because held is set on the first hold, an armed latch holds at most one request until it is
  // armed again.
  if (!latch_.armed || latch_.held || !matches(latch_.match, latch_.value, tag, callNumber)) return;
  holdWhileLatched(lock);
}

void SimState::holdWhileLatched(std::unique_lock<std::mutex>& lock) {
  // Setting held and notifying wakes waitUntilPaused. The wait releases the mutex, so control
  // calls can run while this thread is held, until armPause, releasePause or reset changes the
  // generation.
  latch_.held = true;
  const uint64_t generation = latchGeneration_;
  latchChanged_.notify_all();
  latchChanged_.wait(lock, [this, generation] { return latchGeneration_ != generation; });
}

SimState::ThreadRequest* SimState::slotOfThisThread() {
  const std::thread::id self = std::this_thread::get_id();
  // Linear search by thread id; a free slot carries the default id, which no running thread has.
  for (ThreadRequest& slot : threads_) {
    if (slot.thread == self) return &slot;
  }
  return nullptr;
}

// Reuses this thread's own slot first, then any free slot, and only then appends a new one. A
// failed append returns null instead of throwing into the C callers.
SimState::ThreadRequest* SimState::claimSlot() {
  if (ThreadRequest* slot = slotOfThisThread()) return slot;
  for (ThreadRequest& slot : threads_) {
    if (slot.thread == std::thread::id()) {
      slot.thread = std::this_thread::get_id();
      return &slot;
    }
  }
  try {
    threads_.emplace_back().thread = std::this_thread::get_id();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &threads_.back();
}

void SimState::releaseIfIdle(ThreadRequest* slot) {
  // A slot is freed only when nothing is left in it: no armed invoke fault, no armed skeleton
  // fault and no log record.
  if (slot != nullptr && !slot->invokeFault && !slot->skeletonFault && slot->logIndex < 0) {
    slot->thread = std::thread::id();
  }
}

SimState::ThreadRequest* SimState::loggedSlotOfThisThread() {
  ThreadRequest* slot = slotOfThisThread();
  // The bounds check covers an index left from before a reset emptied the log.
  if (slot == nullptr || slot->logIndex < 0 || static_cast<size_t>(slot->logIndex) >= log_.size()) return nullptr;
  return slot;
}

int64_t SimState::storeRequest(const DspSim_Request_t& request, uint32_t tag) {
  // The log only observes the call: a record that cannot be stored for
  // lack of memory is dropped, and the call goes on as the platform's would.
  try {
    LogRecord record;
    record.entry.kind = DSPSIM_LOG_REQUEST;
    record.entry.tag = tag;
    record.entry.skeletonStatus = kNoSkeletonAnswer;
    const void* buffers[3] = {request.input, request.inout, request.output};
    const uint32_t sizes[3] = {request.inputSize, request.inoutSize, request.outputSize};
    const uint32_t limits[3] = {kMaxLoggedBytes, kMaxLoggedReplyBytes, kMaxLoggedReplyBytes};
    for (int i = 0; i < 3; ++i) {
      record.entry.sizes[i] = sizes[i];
      record.fullSize[i] = sizes[i];
      if (buffers[i] != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(buffers[i]);
        // Copies are capped per buffer while the full sizes are still kept. For example, a 20 MiB
        // input keeps its first 16 MiB and logs size 20 MiB. A null buffer keeps no bytes but
        // still logs its size.
        record.bytes[i].assign(bytes, bytes + std::min(sizes[i], limits[i]));
      }
    }
    log_.push_back(std::move(record));
    return static_cast<int64_t>(log_.size() - 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int SimState::enterRequest(const DspSim_Request_t& request) {
  // The tag is read before locking, since it reads only the caller's buffer.
  const uint32_t tag = recordTag(request.input, request.inputSize);
  std::unique_lock<std::mutex> lock(mutex_);
  const uint32_t callNumber = ++callCount_;

  // Whatever an earlier request of this thread left armed is dropped.
  if (ThreadRequest* slot = slotOfThisThread()) *slot = ThreadRequest{};
  if (recording_) {
    ThreadRequest* slot = claimSlot();
    if (slot != nullptr) {
      slot->logIndex = storeRequest(request, tag);
      // When storeRequest returned -1 and nothing is armed, the slot is freed again at once.
      releaseIfIdle(slot);
    }
  }

  // A reset while held may free this thread's slot: it is looked up again
  // after.
  holdIfLatched(lock, tag, callNumber);

  // Only the first rule that matches and still has uses left applies. A stub failure returns
  // without arming anything. Any other action is armed on this thread's slot, and the fired count
  // advances only once that slot exists.
  for (Rule& rule : rules_) {
    if (rule.rule.times != 0 && rule.fired >= rule.rule.times) continue;
    if (!matches(rule.rule.match, rule.rule.value, tag, callNumber)) continue;
    if (rule.rule.action == DSPSIM_FAULT_STUB_FAILURE) {
      ++rule.fired;
      return DSPSIM_FAIL_IN_STUB;
    }
    ThreadRequest* slot = claimSlot();
    if (slot == nullptr) break;
    ++rule.fired;
    ArmedFault fault{rule.rule.action, rule.rule.status, rule.message};
    if (fault.action == DSPSIM_FAULT_SKELETON_STATUS) {
      slot->skeletonFault = std::move(fault);
    } else {
      slot->invokeFault = std::move(fault);
    }
    break;
  }
  return DSPSIM_PROCEED;
}

void SimState::leaveRequest(uint32_t transportResult, uint32_t skeletonStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ThreadRequest* slot = loggedSlotOfThisThread()) {
    // The result lands in the record only while the record is still in the log; after a reset it
    // is lost.
    log_[slot->logIndex].entry.transportResult = transportResult;
    log_[slot->logIndex].entry.skeletonStatus = skeletonStatus;
  }
  // Clearing the whole slot disarms any fault the invoke or skeleton never took, so it cannot leak
  // into this thread's next request.
  if (ThreadRequest* slot = slotOfThisThread()) *slot = ThreadRequest{};
}

std::optional<ArmedFault> SimState::takeFault(std::optional<ArmedFault> ThreadRequest::*armed) {
  std::lock_guard<std::mutex> lock(mutex_);
  ThreadRequest* slot = slotOfThisThread();
  if (slot == nullptr) return std::nullopt;
  std::optional<ArmedFault> fault;
  // The swap leaves the slot's field empty, so each armed fault is returned at most once.
  fault.swap(slot->*armed);
  releaseIfIdle(slot);
  return fault;
}

std::optional<ArmedFault> SimState::takeInvokeFault() { return takeFault(&ThreadRequest::invokeFault); }

std::optional<ArmedFault> SimState::takeSkeletonFault() { return takeFault(&ThreadRequest::skeletonFault); }

void SimState::noteSkeletonMessage(const char* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The message is stored with the record of this thread's current request; without a live record,
  // or with a null message, it is ignored.
  ThreadRequest* slot = loggedSlotOfThisThread();
  if (slot == nullptr || message == nullptr) return;
  try {
    log_[slot->logIndex].text = message;
  } catch (const std::bad_alloc&) {
    // Dropped, as a request record that cannot be stored is.
  }
}

void SimState::logOpen(const std::string& uri, int status, bool unsignedPd, uint32_t domainId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recording_) return;
  // Opens and closes are logged without counting toward callCount_ or touching thread slots, so
  // they never move DSPSIM_MATCH_NTH_CALL numbers.
  LogRecord record;
  record.entry.kind = DSPSIM_LOG_OPEN;
  record.entry.rpcStatus = status;
  record.entry.unsignedPd = unsignedPd ? 1 : 0;
  record.entry.domainId = domainId;
  // Dropped when it cannot be stored, as a request record is.
  try {
    record.text = uri;
    log_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

void SimState::logClose(uint64_t handle, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recording_) return;
  LogRecord record;
  record.entry.kind = DSPSIM_LOG_CLOSE;
  record.entry.rpcStatus = status;
  try {
    log_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
  }
}

uint32_t SimState::logCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(log_.size());
}

bool SimState::logEntry(uint32_t index, DspSim_LogEntry_t* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out == nullptr || index >= log_.size()) return false;
  *out = log_[index].entry;
  return true;
}

uint32_t SimState::logBytes(uint32_t index, DspSim_Buffer_t buffer, void* destination, uint32_t capacity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The buffer value indexes the three per-record arrays, so values outside 0 to 2 answer 0.
  if (index >= log_.size() || buffer < DSPSIM_BUFFER_INPUT || buffer > DSPSIM_BUFFER_OUTPUT) return 0;
  const std::vector<uint8_t>& bytes = log_[index].bytes[buffer];
  if (destination != nullptr) {
    // Copies at most the kept bytes and returns the full size. For example, a 20 MiB input with
    // capacity 32 MiB copies 16 MiB and returns 20 MiB.
    std::memcpy(destination, bytes.data(), std::min<size_t>(bytes.size(), capacity));
  }
  return log_[index].fullSize[buffer];
}

uint32_t SimState::logText(uint32_t index, char* destination, uint32_t capacity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= log_.size()) return 0;
  return copyText(log_[index].text, destination, capacity);
}

void SimState::armPause(DspSim_Match_t match, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Arming replaces any previous latch. The generation bump releases a thread still held under the
  // old one.
  latch_ = Latch{true, match, value, false};
  ++latchGeneration_;
  latchChanged_.notify_all();
}

bool SimState::waitUntilPaused(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before waiting, so a request already held answers true at once, and a
  // timeout of 0 just checks.
  return latchChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return latch_.held; });
}

void SimState::releasePause() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Disarms and bumps the generation, which wakes the held thread. held stays set until the next
  // armPause or reset.
  latch_.armed = false;
  ++latchGeneration_;
  latchChanged_.notify_all();
}

void SimState::setExecuteMode(DspSim_ExecuteMode_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

DspSim_ExecuteMode_t SimState::executeMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

void SimState::scriptOutput(uint32_t tensorId, const void* data, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Replaces any earlier script for the same tensor id.
  outputs_[tensorId].assign(bytes, bytes + size);
}

int64_t SimState::scriptedOutput(uint32_t tensorId, void* destination, uint32_t capacity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outputs_.find(tensorId);
  if (it == outputs_.end()) return -1;
  if (destination != nullptr)
    std::memcpy(destination, it->second.data(), std::min<size_t>(it->second.size(), capacity));
  return static_cast<int64_t>(it->second.size());
}

void SimState::scriptExecuteProfile(const DspSim_ExecuteProfile_t& profile) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_ = profile;
  // Copies 2 * numNodeEntries words, then nulls the stored pointer so the caller's array is not
  // kept.
  profileEntries_.assign(profile.nodeEntries, profile.nodeEntries + 2 * static_cast<size_t>(profile.numNodeEntries));
  profile_->nodeEntries = nullptr;
}

bool SimState::scriptedExecuteProfile(DspSim_ExecuteProfile_t* profile, uint64_t* entries, uint32_t capacity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!profile_) return false;
  *profile = *profile_;
  // capacity counts pairs. For example, 5 scripted entries with capacity 3 copy 6 words and report
  // 3. A null entries pointer still reports the clamped count and sets nodeEntries to null.
  profile->numNodeEntries = std::min(profile_->numNodeEntries, capacity);
  if (entries != nullptr) {
    std::copy(profileEntries_.begin(), profileEntries_.begin() + 2 * profile->numNodeEntries, entries);
  }
  profile->nodeEntries = entries;
  return true;
}

void SimState::scriptPhaseTimes(uint64_t umeAcceleratorTime, uint64_t acceleratorTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  phaseTimes_ = std::make_pair(umeAcceleratorTime, acceleratorTime);
}

bool SimState::scriptedPhaseTimes(uint64_t* umeAcceleratorTime, uint64_t* acceleratorTime) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!phaseTimes_) return false;
  *umeAcceleratorTime = phaseTimes_->first;
  *acceleratorTime = phaseTimes_->second;
  return true;
}

void SimState::scriptVerdict(const std::string& package, const std::string& type, uint32_t verdict) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by the (package, op type) pair; scripting the same pair again overwrites the earlier
  // verdict.
  verdicts_[{package, type}] = verdict;
}

bool SimState::scriptedVerdict(const std::string& package, const std::string& type, uint32_t* verdict) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = verdicts_.find({package, type});
  if (it == verdicts_.end()) return false;
  *verdict = it->second;
  return true;
}

}  // namespace ume::dspsim
