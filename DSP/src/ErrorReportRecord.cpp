/*
 * Moves the skeleton's error report between host and remote side. Before a call, presetErrorReport
 * zeroes the record and writes the header, the calling thread's reporting flag and an empty
 * message. After a failed call, absorbErrorReport checks the present word and passes the text
 * field to absorbSkeletonMessage. That function copies the text into a terminated 260-byte buffer,
 * logs it and stores it in the shared per-thread error state.
 */
#include "DSP/src/ErrorReportRecord.hpp"

#include <algorithm>
#include <cstring>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/FlatData.hpp"

namespace ume::dsp {

// The text field must end exactly at the record's end, so the nested offsets and the 272-byte size
// cannot drift apart.
static_assert(kErrorReportTextOffset + kErrorReportTextBytes == kErrorReportRecordBytes, "error report layout");

bool presetErrorReport(void* record, uint32_t size) {
  if (size < kErrorReportRecordBytes) return false;
  const std::shared_ptr<ThreadErrorState> threads = sharedThreadErrorState();
  FlatWriter writer(record, kErrorReportRecordBytes);
  writer.header(FlatDataTag::ErrorReport);
  // With no shared per-thread state the flag is written as 0.
  writer.u32(kErrorReportFlagOffset, threads ? threads->isRegistered() : 0);
  writer.u32(kErrorReportPresentOffset, 0);
  return writer.ok();
}

bool absorbErrorReport(const void* record, uint32_t size) {
  if (record == nullptr || size < kErrorReportRecordBytes) return false;
  // Only a present word of exactly 1 counts; any other value means no message was left.
  if (loadU32(record, kErrorReportPresentOffset) != 1) return false;
  return absorbSkeletonMessage(static_cast<const char*>(record) + kErrorReportTextOffset, kErrorReportTextBytes);
}

bool absorbSkeletonMessage(const char* text, uint32_t fieldBytes) {
  if (text == nullptr || fieldBytes == 0) return false;
  // Always terminated inside its field, whatever the skeleton wrote.
  char message[kErrorMessageBytes] = {};
  // Copies at most min(fieldBytes, 260) - 1 bytes into the zeroed buffer, so its last byte always
  // stays NUL: a 256-byte field gives at most 255 characters.
  std::memcpy(message, text, std::min<size_t>(fieldBytes, kErrorMessageBytes) - 1);
  // Stored records are never read back through the API: the log is where
  // the application sees the skeleton's reason.
  UME_DSP_LOGE("Skeleton reported: %s\n", message);
  const std::shared_ptr<ThreadErrorState> threads = sharedThreadErrorState();
  if (!threads) return false;
  return threads->storeMessage(message) == kErrorStateOk;
}

}  // namespace ume::dsp
