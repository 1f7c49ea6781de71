/*
 * Sends a level record to the skeleton through the current record transport and turns the outcome
 * into an API error code. Both entry points look up the transport, send the record through
 * sendLevel and log only a zero result. They differ in the level they send and in what a missing
 * transport returns.
 */
#include "DSP/src/SkelLogLevel.hpp"

#include "DSP/src/DspLog.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// The record sits on the stack with the alignment the flat writer needs. Only the input buffer is
// passed, so the skeleton's status is the only reply. On kTransportOk that status is returned as
// it is, and a non-zero status means the skeleton refused.
uint32_t sendLevel(RecordTransport& transport, uint32_t level) {
  alignas(kFlatAlignment) uint8_t record[kSkelLogLevelRecordBytes];
  writeSkelLogLevelRecord(record, sizeof record, level);
  uint32_t skelStatus = kSkelStatusPreset;
  const uint32_t result = transport.run(record, sizeof record, nullptr, 0, nullptr, 0, &skelStatus, nullptr);
  switch (result) {
    case kTransportOk:
      if (skelStatus != 0) UME_DSP_LOGE("setSkelLogLevel failed %d\n", static_cast<int>(skelStatus));
      return skelStatus;
    case kTransportCrashed: UME_DSP_LOGE("ZDSP crashed\n"); return UME_COMMON_ERROR_MEM_ALLOC;
    case kTransportReset: return UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
    case kTransportStubFailure: return UME_COMMON_ERROR_SYSTEM;
    default: UME_DSP_LOGE("Error from rpc transport\n"); return UME_COMMON_ERROR_MEM_ALLOC;
  }
}

void logReturn(uint32_t result) {
  // Only success is logged here. sendLevel has already logged every failure except a connection
  // reset or a stub failure.
  if (result == 0) UME_DSP_LOGI("setSkelLogLevel return %d\n", static_cast<int>(result));
}

}  // namespace

bool writeSkelLogLevelRecord(void* record, uint32_t size, uint32_t level) {
  if (size < kSkelLogLevelRecordBytes) return false;
  FlatWriter writer(record, kSkelLogLevelRecordBytes);
  writer.header(FlatDataTag::SkelLogLevel);
  writer.u32(8, level);
  return writer.ok();
}

uint32_t setSkelLogLevel(uint32_t level) {
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) return 0;
  const uint32_t result = sendLevel(*transport, level);
  logReturn(result);
  return result;
}

uint32_t setSkelLogLevelAtBackendInit() {
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance\n");
    UME_DSP_LOGI("setSkelLogLevel return %d\n", static_cast<int>(UME_COMMON_ERROR_MEM_ALLOC));
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  const uint32_t result = sendLevel(*transport, getLogLevel());
  logReturn(result);
  return result;
}

}  // namespace ume::dsp
