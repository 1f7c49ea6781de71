/*
 * Keeps one process-wide ErrorManager and ThreadErrorState behind a mutex with a count of backends
 * using them. acquireErrorState makes both on first use and counts the caller. releaseErrorState
 * uncounts it; at zero it moves both out of the shared slot under the lock and clears the
 * manager's buckets after the lock is dropped. The accessors return shared_ptr copies, so a call
 * already holding one keeps its object alive after the last release. setUpBackendErrorReporting
 * works on the manager returned at that moment to set limits, make the backend bucket and register
 * the thread.
 */
#include "DSP/src/ErrorState.hpp"

#include <mutex>
#include <new>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/DspLog.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

struct SharedErrorState {
  std::mutex mutex;
  uint32_t users = 0;
  std::shared_ptr<ErrorManager> manager;
  std::shared_ptr<ThreadErrorState> threads;
};

SharedErrorState& sharedState() {
  // A function-local static is built on first call, and the language makes that first construction
  // thread-safe.
  static SharedErrorState state;
  return state;
}

}  // namespace

std::shared_ptr<ErrorManager> sharedErrorManager() {
  SharedErrorState& state = sharedState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.manager;
}

std::shared_ptr<ThreadErrorState> sharedThreadErrorState() {
  SharedErrorState& state = sharedState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.threads;
}

uint32_t acquireErrorState() {
  SharedErrorState& state = sharedState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.manager) state.manager.reset(new (std::nothrow) ErrorManager());
  if (!state.threads) state.threads.reset(new (std::nothrow) ThreadErrorState());
  // If either allocation failed and no backend is counted, both objects are dropped so the next
  // acquire starts from nothing. With users present, the existing objects stay and only this
  // caller is refused.
  if (!state.manager || !state.threads) {
    if (state.users == 0) {
      state.manager.reset();
      state.threads.reset();
    }
    return kErrorStateNoMemory;
  }
  ++state.users;
  return kErrorStateOk;
}

void releaseErrorState() {
  std::shared_ptr<ErrorManager> manager;
  std::shared_ptr<ThreadErrorState> threads;
  {
    SharedErrorState& state = sharedState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A release with no user counted is ignored rather than wrapping the count below zero.
    if (state.users == 0) return;
    if (--state.users != 0) return;
    manager = std::move(state.manager);
    threads = std::move(state.threads);
  }
  // Calls still in flight keep their own references; the buckets go now.
  if (manager) {
    // The backend bucket is removed by its handle first, then clear drops any remaining context
    // buckets and resets ids and storage.
    manager->removeBucket(kBackendErrorBucketHandle);
    manager->clear();
  }
}

uint32_t errorStateUsers() {
  SharedErrorState& state = sharedState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.users;
}

Ume_ErrorHandle_t setUpBackendErrorReporting(Ume_ErrorReportingConfig_t requested) {
  const std::shared_ptr<ErrorManager> manager = sharedErrorManager();
  if (!manager) {
    UME_DSP_LOGE("exits with %u, fail to allocate memory\n", static_cast<unsigned>(kErrorStateNoMemory));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  Ume_ErrorHandle_t code = UME_SUCCESS;
  const uint32_t initResult = manager->init(kMaxErrorBuckets, kTotalErrorStorageKiB, kMaxBucketStorageKiB);
  if (initResult != kErrorStateOk) {
    UME_DSP_LOGE("exits with %u, failed to initialize to save errors\n", initResult);
    code = UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  const uint32_t bucketResult = manager->createBucket(kBackendErrorBucketHandle, requested);
  // The thread is registered whatever createBucket returned.
  registerThreadForErrors(kBackendErrorBucketHandle);
  // A reporting level other than 1, or a bucket already made by a live backend, is not a failure.
  // Any other result replaces the code with the allocation error, overriding an earlier limit
  // refusal.
  if (bucketResult != kErrorStateOk && bucketResult != kErrorReportingNotRequested &&
      bucketResult != kErrorBucketExists) {
    UME_DSP_LOGE("exits with %u, failed to create bucket to save Backend errors\n", bucketResult);
    code = UME_COMMON_ERROR_MEM_ALLOC;
  }
  return code;
}

}  // namespace ume::dsp
