/*
 * Every remote operation goes through call(). Under m_mutex, call() opens the session if needed
 * and counts itself in userCnt, then runs the client function with the mutex released. On return
 * it lowers the count and signals a waiting teardown when it was the last call. openSession picks
 * the domain, may switch to an unsigned protection domain, sets the remote thread parameters,
 * opens the alternate or primary URI and registers the transport in the live set; closeSession
 * undoes this. tearingDown gates every entry point, so calls, getHandle and a second teardown are
 * refused rather than racing a teardown or the destructor.
 */
#include "MOX/src/DspTransport.hpp"

#include <memory>

#include <chrono>
#include <new>

#include "MOX/src/CleanUpThread.hpp"
#include "MOX/src/LiveTransports.hpp"
#include "MOX/src/RpcStatus.hpp"
#include "MOX/src/TransportClient.hpp"
#include "MOX/src/UnsignedPdSupport.hpp"
#include "common/interfaces/DspRpc/zdsprpc.h"
#include "common/rpcstub/StubLog.hpp"

namespace ume {

using moxstub::mapRpcStatus;
using rpcstub::kLogError;
using rpcstub::kLogWarning;
using rpcstub::stubLog;

namespace {

// Stands in for a domainId of 0; openSession writes it back into the member, so later opens use 3
// as well.
constexpr uint32_t kFirstDomain = 3;
// A URI on the second signal processor names its domain one above the one
// configured.
constexpr const char* kSecondProcessorDomain = "dom=zdsp1";
// Parameters of the remote thread: default priority, 17 KiB of stack.
constexpr int32_t kRemoteThreadPriority = -1;
constexpr uint32_t kRemoteThreadStack = 17408;
// Statuses that stand for a refused capability and a refused unsigned
// session when telling why createUnsignedPD failed.
constexpr int kUnsignedPdUnsupported = 3;
constexpr int kUnsignedPdRefused = 6;
// What callAsync hands its callback when the remote call did not answer.
constexpr int32_t kNoSkeletonResult = -1;

// A steady clock, so a wall-clock adjustment during a call cannot distort the measured time; only
// the difference of two readings is used.
uint64_t nowMicroseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reinterprets a negative status for the %08x and %x formats, so -1 prints as ffffffff.
unsigned hex(int status) { return static_cast<unsigned>(status); }

}  // namespace

// Failures are recorded rather than acted on here: config rejects a transport missing either
// object, and the destructor skips the locked teardown without a mutex.
DspTransport::DspTransport() {
  m_mutex.create();
  mutexReady = m_mutex.native() != nullptr;
  m_condition.create();
  conditionReady = m_condition.check() == 0;
}

DspTransport::~DspTransport() {
  if (mutexReady) {
    m_mutex.lock();
    // Calls still in flight hold the session and will lock this mutex when
    // they return: wait for them as a teardown does, so none outlives us.
    ++tearingDown;
    waitForCallsInFlight();
    if (remoteHandle != 0) {
      const uint32_t result = closeSession();
      if (result != kTransportOk) stubLog(kLogError, "UmeDsp <E> ~DspTransport teardown failed, 0x%08x\n", result);
    }
    --tearingDown;
    m_mutex.unlock();
  }
  // The condition variable goes only after the wait for calls in flight, which used it, and the
  // mutex last, once it is unlocked.
  if (conditionReady) m_condition.destroy();
  m_mutex.destroy();
}

// The settings are stored before the readiness checks, so a failing config still keeps them; the
// factory then discards the object.
uint32_t DspTransport::config(const DspTransportSettings* settings) {
  if (settings == nullptr) return kTransportError;
  uri = settings->uri;
  alternateUri = settings->alternateUri;
  signedPd = settings->signedPd;
  domainId = settings->domainId;
  if (!mutexReady) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.config failed to init mutex, 0x%08x\n", kDspMutexUndefined);
    return kTransportError;
  }
  if (!conditionReady) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.config failed to init condition variable, 0x%08x\n",
            kDspMutexUndefined);
    return kTransportError;
  }
  return kTransportOk;
}

// m_condition.wait releases m_mutex while blocked, so returning calls can lock it and lower
// userCnt. A nonzero result (no condition variable or no mutex) ends the loop, because such a wait
// returns without blocking.
void DspTransport::waitForCallsInFlight() {
  while (userCnt != 0) {
    if (m_condition.wait(m_mutex) != 0) break;
  }
}

uint32_t DspTransport::call(CallPath path, const RemoteCall& remote, uint64_t* callTime) {
  const bool async = path == CallPath::Async;
  m_mutex.lock();
  // While a teardown runs, no new call is counted, so userCnt can only fall while the teardown
  // waits.
  if (tearingDown != 0) {
    m_mutex.unlock();
    return kTransportTearingDown;
  }
  if (remoteHandle == 0) {
    const uint32_t opened = openSession();
    if (opened != kTransportOk) {
      if (async) {
        stubLog(kLogError, "UmeDsp <E> DspTransport.callAsync failed,cannot open session, error 0x%08x\n", opened);
      } else {
        stubLog(kLogError, "UmeDsp <E> DspTransport failed,cannot open session, error 0x%08x\n", opened);
      }
      m_mutex.unlock();
      return opened;
    }
  }
  // The handle is copied under the lock; a teardown cannot close it meanwhile, because it first
  // waits for userCnt to reach 0.
  const uint64_t handle = remoteHandle;
  ++userCnt;
  m_mutex.unlock();

  // Remote calls are not retried: the skeleton may already have acted.
  const uint64_t start = async ? 0 : nowMicroseconds();
  const int status = remote(handle);
  // Async calls pass no callTime, so their start of 0 is never used. For a sync call starting at
  // 1000 and ending at 1250 the result is 250 µs; equal readings give 0.
  if (callTime != nullptr) {
    const uint64_t end = nowMicroseconds();
    *callTime = end > start ? end - start : 0;
  }

  m_mutex.lock();
  --userCnt;
  // Only the call that brings userCnt to 0 during a teardown signals, which wakes the teardown or
  // destructor blocked in waitForCallsInFlight.
  if (tearingDown != 0 && userCnt == 0) {
    const uint32_t signalled = m_condition.signal();
    if (signalled != 0) {
      if (async) {
        stubLog(kLogError, "UmeDsp <E> Transport.callAsync: DspConditionVariable Signal FAILED, %d\n",
                static_cast<int>(signalled));
      } else {
        stubLog(kLogError, "UmeDsp <E> Transport: DspConditionVariable Signal FAILED, %d\n",
                static_cast<int>(signalled));
      }
    }
  }
  m_mutex.unlock();

  // Only the RPC status is mapped; the skeleton's own result reaches the caller untouched through
  // the skeletonResult it wrote.
  const uint32_t result = mapRpcStatus(status);
  if (result != kTransportOk) {
    if (async) {
      stubLog(kLogError, "UmeDsp <E> Transport.callAsync failed, error 0x%08x\n", result);
    } else {
      stubLog(kLogError, "UmeDsp <E> DspTransport call failed, error 0x%08x\n", result);
    }
  }
  return result;
}

uint32_t DspTransport::createUnsignedPd(uint32_t domain) {
  // An unsupported domain is refused before any RPC is made.
  if (!moxstub::isUnsignedPdSupported(static_cast<int32_t>(domain))) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.createUnsignedPD failed, 0x%08x\n", hex(kUnsignedPdUnsupported));
    return mapRpcStatus(kUnsignedPdUnsupported);
  }
  uint32_t request[2] = {domain, 1};
  const int status = xsession_control(XRPC_SESSION_UNSIGNED_PD, request, sizeof(request));
  // An unsigned flag that is already set counts as success, and opening goes on.
  if (status == XRPC_EALREADY) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.createUnsignedPD unsigned session flag already set\n");
  } else if (status != XRPC_SUCCESS) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.createUnsignedPD unable to load unsigned PD\n");
    stubLog(kLogError, "UmeDsp <E> DspTransport.createUnsignedPD failed, 0x%08x\n", hex(kUnsignedPdRefused));
    return mapRpcStatus(kUnsignedPdRefused);
  }
  return kTransportOk;
}

// Called with m_mutex held. It returns at once when a session exists, so getHandle can call it on
// every request.
uint32_t DspTransport::openSession() {
  if (remoteHandle != 0) return kTransportOk;
  if (domainId == 0) domainId = kFirstDomain;
  // Example: domainId 0 and a uri containing dom=zdsp1 give domain 4; the same uri with domainId 5
  // gives 6.
  const uint32_t domain = uri.find(kSecondProcessorDomain) != std::string::npos ? domainId + 1 : domainId;

  // With signedPd 0 the unsigned switch comes first, and if it fails the open stops before any
  // handle exists.
  if (signedPd == 0) {
    const uint32_t unsignedPd = createUnsignedPd(domain);
    if (unsignedPd != kTransportOk) return unsignedPd;
  }

  struct {
    uint32_t domain;
    int32_t priority;
    uint32_t stackSize;
  } threadParams{domain, kRemoteThreadPriority, kRemoteThreadStack};
  static_assert(sizeof(threadParams) == 12, "three words travel");
  const int threadStatus = xsession_control(XRPC_SESSION_THREAD_PARAMS, &threadParams, sizeof(threadParams));
  // Failing to set the thread parameters is only logged and does not stop the open.
  if (threadStatus != XRPC_SUCCESS) {
    stubLog(kLogWarning, "UmeDsp <W> Failed to set thread stack size.  ERROR 0x%x: xsession_control failed\n",
            hex(threadStatus));
  }

  uint64_t handle = 0;
  int status = XRPC_SUCCESS;
  // The alternate URI is tried first. If it fails, the primary one is tried, and only a failure of
  // the primary is reported.
  if (!alternateUri.empty()) {
    status = moxstub::rpcCallWithRetry([this, &handle] { return moxstub::ume_open(alternateUri.c_str(), &handle); });
  }
  if (alternateUri.empty() || status != XRPC_SUCCESS) {
    status = moxstub::rpcCallWithRetry([this, &handle] { return moxstub::ume_open(uri.c_str(), &handle); });
    if (status != XRPC_SUCCESS) {
      stubLog(kLogError, "UmeDsp <E> DspTransport.openSession ume_open failed, 0x%08x\n", hex(status));
      const uint32_t result = mapRpcStatus(status);
      if (result == 9) stubLog(kLogError, "UmeDsp <E> IDspTransport: Unable to load lib 0x%08x\n", hex(status));
      return result;
    }
  }
  // The handle is stored and registered before the configuration call, so the clean-up path can
  // still close the session when that call fails.
  remoteHandle = handle;
  moxstub::registerLiveTransport(this);

  int32_t configResult = 0;
  const int configStatus = moxstub::ume_transport_config(remoteHandle, nullptr, 0, nullptr, 0, &configResult);
  // configResult only adds to the log; the returned result depends on configStatus alone.
  if (configStatus != XRPC_SUCCESS || configResult != 0) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.transport_config failed: rpc 0x%08x, cfg 0x%08x\n", hex(configStatus),
            hex(configResult));
  }
  // A configuration the skeleton refused still leaves a usable session.
  const uint32_t result = mapRpcStatus(configStatus);
  if (result != kTransportOk) stubLog(kLogError, "UmeDsp <E> Transport.openSession failed, 0x%08x\n", result);
  return result;
}

// Always leaves no session: the handle is unregistered and zeroed whether the teardown and close
// succeeded or not, so the next call opens a fresh one.
uint32_t DspTransport::closeSession() {
  int32_t teardownResult = -1;
  const int teardownStatus = moxstub::ume_transport_teardown(remoteHandle, &teardownResult);
  if (teardownStatus != XRPC_SUCCESS) {
    stubLog(kLogError, "UmeDsp <E> Transport.teardownLocked: ume_transport_teardown failed 0x%08x\n",
            hex(teardownStatus));
  } else if (teardownResult != 0) {
    stubLog(kLogError, "UmeDsp <E> Transport.teardownLocked ume_transport_teardown skel failed %d\n",
            static_cast<int>(teardownResult));
  }
  const int closeStatus = moxstub::ume_close(remoteHandle);
  if (closeStatus != XRPC_SUCCESS) {
    stubLog(kLogError, "UmeDsp <E> Transport.teardownLocked: ume_close error 0x%08x, userCnt %d\n", hex(closeStatus),
            static_cast<int>(userCnt));
  }
  moxstub::unregisterLiveTransport(this);
  remoteHandle = 0;
  // Only the close decides: the skeleton's own teardown is advisory.
  const uint32_t result = mapRpcStatus(closeStatus);
  if (result != kTransportOk) stubLog(kLogError, "UmeDsp <E> Transport.teardownLocked failed, error 0x%08x\n", result);
  return result;
}

// With the mutex held, a transport without a session counts as already torn down.
uint32_t DspTransport::teardownLocked() { return remoteHandle == 0 ? kTransportOk : closeSession(); }

// Setting tearingDown before waiting blocks new calls and makes the last returning call signal. A
// second teardown started meanwhile is refused, not queued.
uint32_t DspTransport::teardown() {
  m_mutex.lock();
  if (tearingDown != 0) {
    m_mutex.unlock();
    return kTransportTearingDown;
  }
  tearingDown = 1;
  waitForCallsInFlight();
  const uint32_t result = teardownLocked();
  --tearingDown;
  m_mutex.unlock();
  return result;
}

// Unlike call(), this does not count itself in userCnt, so a later teardown does not wait for
// whoever holds the returned handle.
uint32_t DspTransport::getHandle(uint64_t* handle) {
  if (handle == nullptr) return kTransportBadArgument;
  m_mutex.lock();
  if (tearingDown != 0) {
    m_mutex.unlock();
    return kTransportTearingDown;
  }
  const uint32_t opened = openSession();
  if (opened != kTransportOk) {
    stubLog(kLogError, "UmeDsp <E> DspTransport.getHandle failed, error 0x%08x\n", opened);
    m_mutex.unlock();
    return opened;
  }
  *handle = remoteHandle;
  m_mutex.unlock();
  return kTransportOk;
}

uint32_t DspTransport::run(const void* inputs, uint32_t inputsLength, void* inouts, uint32_t inoutsLength,
                           void* outputs, uint32_t outputsLength, int32_t* skeletonResult, uint64_t* callTime) {
  // Each synchronous operation wraps one client function in a lambda that captures the arguments
  // by reference; call() runs it before returning, so the references stay valid.
  return call(
      CallPath::Sync,
      [&](uint64_t handle) {
        return moxstub::ume_transport_run(handle, inputs, inputsLength, inouts, inoutsLength, outputs, outputsLength,
                                          skeletonResult);
      },
      callTime);
}

uint32_t DspTransport::sharedBuffer(uint8_t op, int32_t fd, uint32_t offset, uint32_t size, uint32_t* moxVa,
                                    int32_t* skeletonResult) {
  return call(
      CallPath::Sync,
      [&](uint64_t handle) {
        return moxstub::ume_transport_dmahandles(handle, op, fd, offset, size, moxVa, skeletonResult);
      },
      nullptr);
}

uint32_t DspTransport::cleanDmaHandles(uint8_t op, uint32_t fd, uint32_t offset, uint32_t size, uint32_t moxVa,
                                       int32_t* skeletonResult) {
  return call(
      CallPath::Sync,
      [&](uint64_t handle) {
        return moxstub::ume_transport_clean_dmahandles(handle, op, fd, offset, size, moxVa, skeletonResult);
      },
      nullptr);
}

uint32_t DspTransport::executeDmaHandles(const int32_t* buffers, uint32_t count, int32_t* skeletonResult,
                                         uint64_t* callTime) {
  return call(
      CallPath::Sync,
      [&](uint64_t handle) {
        return moxstub::ume_transport_execute_dmahandles(handle, buffers, count, skeletonResult);
      },
      callTime);
}

uint32_t DspTransport::executeFasterIpcStartPolling(uint32_t fd, uint64_t queueId, int32_t* skeletonResult,
                                                    uint64_t* callTime) {
  return call(
      CallPath::Sync,
      [&](uint64_t handle) {
        return moxstub::ume_transport_execute_fasterIpc_start_polling(handle, fd, queueId, skeletonResult);
      },
      callTime);
}

uint32_t DspTransport::callAsync(TransportCallback callback, void* userData, const void* inputs, uint32_t inputsLength,
                                 void* inouts, uint32_t inoutsLength, void* outputs, uint32_t outputsLength) {
  // Starts at -1, so the callback sees -1 when the remote call did not write a result.
  int32_t skeletonResult = kNoSkeletonResult;
  // Stays false when call() refused or could not open a session, and then no callback is made.
  bool ran = false;
  const uint32_t result = call(
      CallPath::Async,
      [&](uint64_t handle) {
        ran = true;
        return moxstub::ume_transport_run(handle, inputs, inputsLength, inouts, inoutsLength, outputs, outputsLength,
                                          &skeletonResult);
      },
      nullptr);
  // The callback runs even when result reports an RPC failure, as long as the remote call was
  // attempted.
  if (ran && callback != nullptr) callback(userData, skeletonResult);
  return result;
}

IDspTransport* createDspTransportInstance(const DspTransportSettings* settings) {
  // Once the clean-up thread has failed to start, every new transport is refused.
  if (const char* reason = moxstub::cleanUpThreadFailure()) {
    stubLog(kLogError, "UmeDsp <E> createDspTransportInstance refused: the clean-up thread did not start (%s)\n",
            reason);
    return nullptr;
  }
  if (settings == nullptr) {
    stubLog(kLogError, "UmeDsp <E> createDspTransportInstance called without settings\n");
    return nullptr;
  }
  // Owned here until handed out; a throw while configuring frees it.
  std::unique_ptr<DspTransport> transport(new (std::nothrow) DspTransport());
  if (transport == nullptr) {
    stubLog(kLogError, "UmeDsp <E> createDspTransportInstance failed to create transport object\n");
    return nullptr;
  }
  if (transport->config(settings) != kTransportOk) {
    stubLog(kLogError, "UmeDsp <E> createDspTransportInstance failed to config transport object\n");
    return nullptr;
  }
  // Ownership passes to the caller only after a successful config.
  return transport.release();
}

}  // namespace ume
