/*
 * Turns an API entry's status into a stored error record when an error bucket is given, and falls
 * back to the plain code at every step that cannot complete.
 */
#include "DSP/src/ApiErrorGuard.hpp"

#include "DSP/src/ErrorState.hpp"

namespace ume::dsp {

Ume_ErrorHandle_t recordApiError(Ume_ErrorHandle_t code, uint64_t bucketHandle, const char* message) {
  // A zero code or a zero bucket handle never produces a record.
  if (bucketHandle == 0 || code == 0) return code;
  const std::shared_ptr<ErrorManager> manager = sharedErrorManager();
  if (!manager || !manager->hasBucket(bucketHandle)) return code;

  char pending[kErrorMessageBytes];
  if (message == nullptr) {
    const std::shared_ptr<ThreadErrorState> threads = sharedThreadErrorState();
    // With no message given and none pending for this thread, the code comes back without a
    // record.
    if (!threads || threads->takeMessage(pending) != kErrorStateOk) return code;
    message = pending;
  }
  uint64_t errorHandle = 0;
  if (manager->makeErrorHandle(bucketHandle, static_cast<uint32_t>(code), &errorHandle) != kErrorStateOk) return code;
  if (manager->addRecord(errorHandle, ErrorMessage{kErrorMessageBytes, message}) != kErrorStateOk) return code;
  return errorHandle;
}

uint32_t registerThreadForErrors(uint64_t bucketHandle) {
  const std::shared_ptr<ErrorManager> manager = sharedErrorManager();
  const std::shared_ptr<ThreadErrorState> threads = sharedThreadErrorState();
  // Registration is skipped silently when the bucket or either shared state is missing; the result
  // is 0 in every case.
  if (manager && threads && manager->hasBucket(bucketHandle)) threads->registerThread();
  return 0;
}

}  // namespace ume::dsp
