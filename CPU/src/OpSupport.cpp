#include "CPU/src/OpSupport.hpp"

#include <atomic>

namespace ume::cpu {

namespace {

// Constant-initialised, so a checker installed by another translation
// unit's static initialiser is never overwritten.
std::atomic<OpSupportCheck> g_opSupportCheck{nullptr};

}  // namespace

void setOpSupportCheck(OpSupportCheck check) { g_opSupportCheck.store(check, std::memory_order_release); }

Ume_ErrorHandle_t validateOpSupport(const Ume_OpConfig_t& opConfig) {
  const OpSupportCheck check = g_opSupportCheck.load(std::memory_order_acquire);
  if (check == nullptr) return UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  return check(opConfig);
}

}  // namespace ume::cpu
