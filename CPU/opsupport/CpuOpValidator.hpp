// The CPU backend's op support checker: the op validation library first,
// then the op type's float row, then its fixed-point row, then the limits
// of the kernels beyond data types (KernelLimits.hpp). One instance per
// process; every validation runs under its mutex, because the library's
// checks and the rows are one unit that must not interleave.
#pragma once

#include <memory>
#include <mutex>

#include "Core/Validation/src/Operations/OpValidatorMap.hpp"
#include "Core/Validation/src/Operations/ValidatorRegistry.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class CpuOpValidator {
public:
  // The process-wide checker, built on the first call.
  static CpuOpValidator& getInstance();

  CpuOpValidator();
  // A checker with maps of its own (tests supply rows that record calls).
  CpuOpValidator(std::unique_ptr<core::OpValidatorMap> floatRows, std::unique_ptr<core::OpValidatorMap> quantizedRows);
  CpuOpValidator(const CpuOpValidator&) = delete;
  CpuOpValidator& operator=(const CpuOpValidator&) = delete;

  // UME_SUCCESS when the library accepts the config, a row of its op type
  // accepts it and the kernels compute it; the library's own non-zero status
  // unchanged; UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND when the op type has no
  // float row; UME_BACKEND_ERROR_NOT_SUPPORTED when both rows refuse (or
  // there is no fixed-point row) or the kernels do not compute the config.
  // Reads the config only; messages go where the library's go.
  Ume_ErrorHandle_t validateOpConfig(const Ume_OpConfig_t& opConfig);

private:
  std::unique_ptr<core::OpValidatorMap> floatCheckMap;
  std::unique_ptr<core::OpValidatorMap> quantizedCheckMap;
  // The CPU backend computes with given values only.
  core::ValidatorRegistry registry{RecordDefinitions::DefinedOnly};
  std::mutex mutex;
};

}  // namespace ume::cpu
