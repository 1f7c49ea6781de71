/*
 * Keeps the per-graph table of external contexts that kernels look up by type. Reads and writes of
 * types outside the table are ignored, and the table owns only its CPU backend context.
 */
#include "CPU/src/ExternalContextTable.hpp"

namespace ume::cpu {

namespace {

bool isTableType(TfLiteExternalContextType type) {
  // Compared unsigned so that negative types fall outside the table too.
  return static_cast<unsigned>(type) < static_cast<unsigned>(kTfLiteMaxExternalContexts);
}

}  // namespace

TfLiteExternalContext* ExternalContextTable::get(TfLiteExternalContextType type) const {
  return isTableType(type) ? entries[static_cast<size_t>(type)] : nullptr;
}

void ExternalContextTable::set(TfLiteExternalContextType type, TfLiteExternalContext* context) {
  if (isTableType(type)) entries[static_cast<size_t>(type)] = context;
}

void createExternalCpuBackendContext(ExternalContextTable& table) {
  table.entries.fill(nullptr);
  // Replacing the owned pointer destroys the previous context, after the old entries have already
  // been cleared.
  table.ownedContext = std::make_unique<tflite::ExternalCpuBackendContext>();
  // The entry stays valid as long as the table keeps ownedContext.
  table.entries[kTfLiteCpuBackendContext] = table.ownedContext.get();
}

}  // namespace ume::cpu
