#include "Platform/DspStub/DspStubTransport.hpp"

#include <chrono>

#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspSkel/DspSkelRemote.h"
#include "common/interfaces/DspRpc/zdsprpc.h"
#include "common/rpcstub/StubLog.hpp"

namespace ume::dspstub {

using rpcstub::kLogError;
using rpcstub::kLogWarning;
using rpcstub::stubLog;

namespace {

constexpr uint32_t kFirstDomain = 3;
// Parameters of the remote thread: default priority, 17 KiB of stack.
constexpr int32_t kRemoteThreadPriority = -1;
constexpr uint32_t kRemoteThreadStack = 17408;
constexpr uint32_t kNoSkeletonAnswer = 0x7FFFFFFF;

uint64_t elapsedMicroseconds(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return micros > 0 ? static_cast<uint64_t>(micros) : 0;
}

}  // namespace

uint32_t mapRpcStatus(int status) {
  switch (status) {
    case XRPC_SUCCESS: return kTransportOk;
    case XRPC_EDEAD: return kTransportCrashed;
    case XRPC_ECONNRESET: return kTransportReset;
    default: return kTransportError;
  }
}

DspStubTransport::DspStubTransport(const DspTransportSettings& settings) : settings_(settings) {}

DspStubTransport::~DspStubTransport() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (remoteHandle_ != 0) closeSession();
}

uint32_t DspStubTransport::requestUnsignedDomain(uint32_t domain) {
  uint32_t info[3] = {domain, 1, 0};
  if (xhandle_control(XRPC_GET_DSP_INFO, info, sizeof(info)) != XRPC_SUCCESS || info[2] == 0) {
    stubLog(kLogError, "UmeDsp <E> DspTransport unsigned PD not supported on domain %u\n", domain);
    return kTransportError;
  }
  uint32_t request[2] = {domain, 1};
  const int status = xsession_control(XRPC_SESSION_UNSIGNED_PD, request, sizeof(request));
  // An earlier session of this process already made the switch.
  if (status != XRPC_SUCCESS && status != XRPC_EALREADY) {
    stubLog(kLogError, "UmeDsp <E> DspTransport unable to load unsigned PD, 0x%08x\n", static_cast<unsigned>(status));
    return kTransportError;
  }
  return kTransportOk;
}

uint32_t DspStubTransport::openSession() {
  if (remoteHandle_ != 0) return kTransportOk;
  const uint32_t domain = settings_.domainId != 0 ? settings_.domainId : kFirstDomain;
  if (settings_.signedPd == 0) {
    const uint32_t result = requestUnsignedDomain(domain);
    if (result != kTransportOk) return result;
  }
  struct {
    uint32_t domain;
    int32_t priority;
    uint32_t stackSize;
  } threadParams{domain, kRemoteThreadPriority, kRemoteThreadStack};
  if (xsession_control(XRPC_SESSION_THREAD_PARAMS, &threadParams, sizeof(threadParams)) != XRPC_SUCCESS) {
    stubLog(kLogWarning, "UmeDsp <W> Failed to set thread stack size\n");
  }
  int status = XRPC_ENOLIB;
  uint64_t handle = 0;
  if (!settings_.alternateUri.empty()) status = xhandle64_open(settings_.alternateUri.c_str(), &handle);
  if (status != XRPC_SUCCESS) status = xhandle64_open(settings_.uri.c_str(), &handle);
  if (status != XRPC_SUCCESS) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.openSession open failed, 0x%08x\n", static_cast<unsigned>(status));
    return mapRpcStatus(status);
  }
  remoteHandle_ = handle;
  return kTransportOk;
}

uint32_t DspStubTransport::closeSession() {
  const int status = xhandle64_close(remoteHandle_);
  remoteHandle_ = 0;
  if (status != XRPC_SUCCESS) {
    stubLog(kLogError, "UmeDsp <E> DspTransport close error 0x%08x\n", static_cast<unsigned>(status));
  }
  return mapRpcStatus(status);
}

uint32_t DspStubTransport::run(const void* input, uint32_t inputSize, void* inout, uint32_t inoutSize, void* output,
                               uint32_t outputSize, uint32_t* skeletonStatus, uint64_t* microseconds) {
  uint64_t handle = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tearingDown_) return kTransportStubFailure;
    const uint32_t opened = openSession();
    if (opened != kTransportOk) {
      stubLog(kLogError, "UmeDsp <E> DspTransport failed, cannot open session, error 0x%08x\n", opened);
      return opened;
    }
    handle = remoteHandle_;
    ++callsInFlight_;
  }
  // The call leaves the count however it ends, a throw included: a teardown
  // waits for it to reach 0.
  struct LeaveCall {
    DspStubTransport& transport;
    bool left = false;
    void leave() {
      if (left) return;
      left = true;
      std::lock_guard<std::mutex> lock(transport.mutex_);
      if (--transport.callsInFlight_ == 0) transport.callsDone_.notify_all();
    }
    ~LeaveCall() { leave(); }
  } leaveCall{*this};

  const DspSim_Request_t request{input, inputSize, inout, inoutSize, output, outputSize};
  uint32_t result = kTransportStubFailure;
  uint32_t status = kNoSkeletonAnswer;
  const auto start = std::chrono::steady_clock::now();
  if (DspSim_enterRequest(&request) == DSPSIM_PROCEED) {
    uint32_t sizes[3] = {inputSize, inoutSize, outputSize};
    xrpc_arg args[DSP_SKEL_RUN_ARG_COUNT];
    args[DSP_SKEL_RUN_ARG_SIZES].buf = {sizes, sizeof(sizes)};
    args[DSP_SKEL_RUN_ARG_INPUT].buf = {const_cast<void*>(input), input != nullptr ? inputSize : 0};
    args[DSP_SKEL_RUN_ARG_INOUT_IN].buf = {inout, inout != nullptr ? inoutSize : 0};
    args[DSP_SKEL_RUN_ARG_STATUS].buf = {&status, sizeof(status)};
    args[DSP_SKEL_RUN_ARG_INOUT_OUT].buf = {inout, inout != nullptr ? inoutSize : 0};
    args[DSP_SKEL_RUN_ARG_OUTPUT].buf = {output, output != nullptr ? outputSize : 0};
    result = mapRpcStatus(xhandle64_invoke(handle, DSP_SKEL_RUN_SCALARS, args));
  }
  if (microseconds != nullptr) *microseconds = elapsedMicroseconds(start);
  if (result == kTransportOk && skeletonStatus != nullptr) *skeletonStatus = status;
  DspSim_leaveRequest(result, result == kTransportOk ? status : kNoSkeletonAnswer);
  leaveCall.leave();
  if (result != kTransportOk) stubLog(kLogError, "UmeDsp <E> DspTransport call failed, error 0x%08x\n", result);
  return result;
}

uint32_t DspStubTransport::reservedSlot1() { return kTransportError; }
uint32_t DspStubTransport::reservedSlot2() { return kTransportError; }
uint32_t DspStubTransport::reservedSlot3() { return kTransportError; }
uint32_t DspStubTransport::reservedSlot4() { return kTransportError; }

uint32_t DspStubTransport::getHandle(uint64_t* handle) {
  if (handle == nullptr) return kTransportError;
  std::lock_guard<std::mutex> lock(mutex_);
  if (tearingDown_) return kTransportStubFailure;
  const uint32_t result = openSession();
  if (result != kTransportOk) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.getHandle failed, error 0x%08x\n", result);
    return result;
  }
  *handle = remoteHandle_;
  return kTransportOk;
}

uint32_t DspStubTransport::teardown() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (tearingDown_) return kTransportStubFailure;
  tearingDown_ = true;
  // Calls in flight finish on the session before it closes.
  callsDone_.wait(lock, [this] { return callsInFlight_ == 0; });
  const uint32_t result = remoteHandle_ != 0 ? closeSession() : kTransportOk;
  tearingDown_ = false;
  return result;
}

}  // namespace ume::dspstub
