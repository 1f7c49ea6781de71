// The external context (type kTfLiteCpuBackendContext) through which all
// kernels of one graph share one CPU backend context. The graph owns it;
// the backend context inside is made by the first kernel that asks for it.
#pragma once

#include <memory>

#include "TfLiteCompat/Common.h"

namespace tflite {

// What the external context holds: a backend context whose thread count the
// owner can set and whose caches it can drop.
class TfLiteInternalBackendContext {
public:
  virtual ~TfLiteInternalBackendContext() = default;
  virtual void ClearCaches() = 0;
  virtual void SetMaxNumThreads(int maxNumThreads) = 0;
};

class ExternalCpuBackendContext : public TfLiteExternalContext {
public:
  ExternalCpuBackendContext();
  ExternalCpuBackendContext(const ExternalCpuBackendContext&) = delete;
  ExternalCpuBackendContext& operator=(const ExternalCpuBackendContext&) = delete;

  void set_internal_backend_context(std::unique_ptr<TfLiteInternalBackendContext> internalBackendContext) {
    internalBackendContext_ = std::move(internalBackendContext);
  }
  TfLiteInternalBackendContext* internal_backend_context() const { return internalBackendContext_.get(); }

private:
  std::unique_ptr<TfLiteInternalBackendContext> internalBackendContext_;
};

}  // namespace tflite
