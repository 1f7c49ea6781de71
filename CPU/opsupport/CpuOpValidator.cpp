/*
 * Checks each op config in a fixed order under one process-wide mutex. The order is the validation
 * library, then the op type's float row, then its fixed-point row, then the kernel limits. The
 * first failing stage decides the returned status.
 */
#include "CPU/opsupport/CpuOpValidator.hpp"

#include <utility>

#include "CPU/opsupport/CheckMaps.hpp"
#include "CPU/opsupport/KernelLimits.hpp"
#include "api/UmeError.h"

namespace ume::cpu {

CpuOpValidator& CpuOpValidator::getInstance() {
  // A function-local static is built once; C++11 makes that first construction thread-safe.
  static CpuOpValidator instance;
  return instance;
}

CpuOpValidator::CpuOpValidator() : CpuOpValidator(createFloatCheckMap(), createQuantizedCheckMap()) {}

CpuOpValidator::CpuOpValidator(std::unique_ptr<core::OpValidatorMap> floatRows,
                               std::unique_ptr<core::OpValidatorMap> quantizedRows)
    : floatCheckMap(std::move(floatRows)), quantizedCheckMap(std::move(quantizedRows)) {}

Ume_ErrorHandle_t CpuOpValidator::validateOpConfig(const Ume_OpConfig_t& opConfig) {
  std::lock_guard<std::mutex> lock(mutex);

  const Ume_ErrorHandle_t status = registry.validateOpConfig(opConfig);
  if (status != UME_SUCCESS) return status;
  // From here on the config is version 1 with a type name.
  const char* typeName = opConfig.v1.typeName;

  // Without a float row the op type is unknown, even if the fixed-point map has an entry.
  const core::OpValidatorFn floatRow = core::lookupOpFunction(*floatCheckMap, typeName);
  if (floatRow == nullptr) return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  // The fixed-point row is consulted only after the float row refuses, and the rows' own statuses
  // are replaced by NOT_SUPPORTED.
  if (floatRow(opConfig) != UME_SUCCESS) {
    const core::OpValidatorFn quantizedRow = core::lookupOpFunction(*quantizedCheckMap, typeName);
    if (quantizedRow == nullptr || quantizedRow(opConfig) != UME_SUCCESS) return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  // Kernel limits are checked only once a row has accepted the config.
  return checkKernelLimits(opConfig);
}

}  // namespace ume::cpu
