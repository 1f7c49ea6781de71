// The external contexts that all kernels of one graph share: entry 3 is the
// graph's own CPU backend context, the others stay empty unless a kernel
// sets them.
#pragma once

#include <array>
#include <memory>

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/ExternalCpuBackendContext.hpp"

namespace ume::cpu {

struct ExternalContextTable {
  std::unique_ptr<tflite::ExternalCpuBackendContext> ownedContext;
  std::array<TfLiteExternalContext*, kTfLiteMaxExternalContexts> entries{};

  // The entry for types 0 to 3, else null.
  TfLiteExternalContext* get(TfLiteExternalContextType type) const;
  // Stores the entry for types 0 to 3 (not owned), ignores other types.
  void set(TfLiteExternalContextType type, TfLiteExternalContext* context);
};

// Clears the table and gives it a fresh CPU backend context in entry 3; a
// previous owned context is deleted with whatever it held.
void createExternalCpuBackendContext(ExternalContextTable& table);

}  // namespace ume::cpu
