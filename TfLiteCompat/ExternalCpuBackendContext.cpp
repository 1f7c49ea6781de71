#include "TfLiteCompat/ExternalCpuBackendContext.hpp"

namespace tflite {

namespace {

// Refresh: hands the asking context's recommended thread count on to the
// backend context, when there is one.
TfLiteStatus refreshExternalCpuBackendContext(TfLiteContext* context) {
  if (context == nullptr || context->GetExternalContext == nullptr) return kTfLiteOk;
  auto* external =
      static_cast<ExternalCpuBackendContext*>(context->GetExternalContext(context, kTfLiteCpuBackendContext));
  if (external != nullptr && external->internal_backend_context() != nullptr &&
      context->recommended_num_threads != -1) {
    external->internal_backend_context()->SetMaxNumThreads(context->recommended_num_threads);
  }
  return kTfLiteOk;
}

}  // namespace

ExternalCpuBackendContext::ExternalCpuBackendContext() {
  type = kTfLiteCpuBackendContext;
  Refresh = refreshExternalCpuBackendContext;
}

}  // namespace tflite
