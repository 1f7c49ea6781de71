#include "DSP/src/OpValidator.hpp"

#include <cstring>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspCheckMap.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/OpConfigRecord.hpp"
#include "DSP/src/RecordTransport.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "api/UmeError.h"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {

constexpr Ume_ErrorHandle_t kRefused = UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE;

// The 16-byte verdict report: header, the package validator's verdict, a
// reserved word.
constexpr uint32_t kVerdictOffset = 8;

using core::printable;

}  // namespace

bool isNativeOpPackage(const Ume_OpConfig_t& config) {
  return std::strcmp(config.v1.packageName, kNativeOpPackageName) == 0;
}

DspNativeOpValidator::DspNativeOpValidator() : m_checks(createDspCheckMap()) {}

Ume_ErrorHandle_t DspNativeOpValidator::validateOpConfig(const Ume_OpConfig_t& config) {
  const core::OpValidatorFn check = core::lookupOpFunction(*m_checks, config.v1.typeName);
  if (check == nullptr) return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  const CountedLock lock(m_mutex);
  if (lock.refused()) {
    UME_DSP_LOGE("Op %s cannot be validated from the log callback of a validation\n", config.v1.typeName);
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // The first registration of a type stays; later ones change nothing.
  if (const Ume_ErrorHandle_t refused = m_registry.registerOpValidator(check, config.v1.typeName)) return refused;
  return m_registry.validateOpConfig(config);
}

Ume_ErrorHandle_t OpPackageValidator::validateOpConfig(const Ume_OpConfig_t& config) {
  const Ume_OpConfigV1_t& op = config.v1;
  UME_DSP_LOGI("OpPackageValidator::validateOpConfig %s:%s:%s\n", printable(op.name), op.packageName, op.typeName);
  // The op goes to the signal processor through RPC memory, which a
  // callback of a stub call on it could only wait for.
  if (callbackMustNotWaitForRpcMemory()) {
    UME_DSP_LOGE("Op %s cannot be validated from a log callback of a call on RPC memory\n", op.typeName);
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // A block refused on the way (the memory turned busy since) is a refusal,
  // not a lack of memory.
  const RefusedLocks refusals;
  const auto noMemory = [&refusals]() -> Ume_ErrorHandle_t {
    if (refusals.any()) return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    UME_DSP_LOGE("Fail to allocate memory for opConfigFlat.\n");
    return kRefused;
  };
  const uint32_t size = getOpConfigFlatDataSize(config);
  RpcBuffer record(size);
  if (!record) return noMemory();
  if (writeOpConfigFlatData(config, size, record.data()) != 0) {
    UME_DSP_LOGE("Fail to write OpConfig FlatData.\n");
    return kRefused;
  }
  RpcBuffer reply(kOpValidationReportBytes);
  if (!reply) return noMemory();
  FlatWriter writer(reply.data(), reply.size());
  writer.header(FlatDataTag::ErrorReport);
  // A skeleton that answers without writing its verdict refuses the op.
  writer.u32(kVerdictOffset, static_cast<uint32_t>(kRefused));

  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance\n");
    return kRefused;
  }
  uint32_t skelStatus = kSkelStatusPreset;
  const uint32_t result =
      transport->run(record.data(), size, nullptr, 0, reply.data(), reply.size(), &skelStatus, nullptr);
  if (result == kTransportCrashed) {
    UME_DSP_LOGE("ZDSP crashed\n");
    return kRefused;
  }
  if (result != kTransportOk || skelStatus != 0) {
    // A reset connection lands here too: this road neither tears the
    // transport down nor reconnects.
    UME_DSP_LOGE("Error from rpc for op %s(%s) in op package %s\n", printable(op.name), op.typeName, op.packageName);
    return kRefused;
  }
  // Only the verdict word counts; the reserved word after it is not read.
  return static_cast<uint32_t>(loadU64(reply.data(), kVerdictOffset));
}

OpValidator::OpValidator() {
  // The validators' lines go through the backend, so a callback they reach
  // follows the backend's rule.
  if (getLogCallback() != nullptr) {
    m_loggingInitialized = m_registry.initializeLogging(&forwardLibraryLine, getLogLevel()) == UME_SUCCESS;
  }
}

OpValidator::~OpValidator() { terminateLogging(); }

Ume_ErrorHandle_t OpValidator::terminateLogging() {
  if (!m_loggingInitialized) return UME_SUCCESS;
  m_loggingInitialized = false;
  return m_registry.terminateLogging();
}

Ume_ErrorHandle_t OpValidator::validateOpConfig(const Ume_OpConfig_t& config) {
  if (!isOpConfigV1(config) || config.v1.packageName == nullptr || config.v1.typeName == nullptr) {
    UME_DSP_LOGE("opCfg packageName or typeName is NULL\n");
    return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  }
  const Ume_OpConfigV1_t& op = config.v1;
  if (isNativeOpPackage(config)) {
    UME_DSP_LOGI("NATIVE OpValidator::validateOpConfig %s:%s:%s\n", printable(op.name), op.packageName, op.typeName);
    static DspNativeOpValidator native;
    return native.validateOpConfig(config);
  }
  UME_DSP_LOGI("EXT OpValidator::validateOpConfig %s:%s:%s\n", printable(op.name), op.packageName, op.typeName);
  return OpPackageValidator::validateOpConfig(config);
}

OpValidator& processOpValidator() {
  static OpValidator validator;
  return validator;
}

}  // namespace ume::dsp
