/*
 * Finds the graph's shared CPU backend context through the kTfLiteCpuBackendContext external
 * context. It creates the backend context on first request and hands ownership to the external
 * context. Each lookup also copies the graph's current recommended thread count into it. Thread
 * counts below zero fall back to one thread.
 */
#include "TfLiteCompat/CpuBackendContext.hpp"

#include <memory>

#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite {

namespace {

constexpr int kDefaultNumThreads = 1;

}  // namespace

CpuBackendContext::CpuBackendContext() : maxNumThreads_(kDefaultNumThreads) {}

void CpuBackendContext::SetMaxNumThreads(int maxNumThreads) {
  // Only negative values fall back to one thread. Zero passes through unchanged, and 8 stays 8.
  maxNumThreads_ = maxNumThreads > -1 ? maxNumThreads : kDefaultNumThreads;
}

CpuBackendContext* CpuBackendContext::GetFromContext(TfLiteContext* context) {
  TfLiteExternalContext* external = nullptr;
  if (context != nullptr && context->GetExternalContext != nullptr) {
    external = context->GetExternalContext(context, kTfLiteCpuBackendContext);
  }
  if (external == nullptr) {
    TF_LITE_KERNEL_LOG(context,
                       "ExternalCpuBackendContext isn't properly initialized during TFLite interpreter "
                       "initialization.");
    return nullptr;
  }
  // The static cast assumes whatever the graph registered under kTfLiteCpuBackendContext is an
  // ExternalCpuBackendContext.
  auto* cpuExternal = static_cast<ExternalCpuBackendContext*>(external);
  if (cpuExternal->internal_backend_context() == nullptr) {
    // Made only once per graph. The external context owns it, so later kernels get the same
    // instance.
    cpuExternal->set_internal_backend_context(std::make_unique<CpuBackendContext>());
  }
  auto* backend = static_cast<CpuBackendContext*>(cpuExternal->internal_backend_context());
  // Refreshed on every lookup, so the backend follows the graph's current recommended thread
  // count.
  backend->SetMaxNumThreads(context->recommended_num_threads);
  return backend;
}

}  // namespace tflite
