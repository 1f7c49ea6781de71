// The CPU backend context of one graph: the thread budget of the kernels'
// task-based splits and matrix products. Products run on the project's own
// GEMM, so the context holds no matrix-engine state of its own.
#pragma once

#include "TfLiteCompat/Common.h"
#include "TfLiteCompat/ExternalCpuBackendContext.hpp"

namespace tflite {

class CpuBackendContext final : public TfLiteInternalBackendContext {
public:
  // The context of the node's graph, made on first use, with its thread
  // count refreshed from the context's recommended_num_threads. Null (after
  // a report) when the graph offers no CPU backend external context.
  static CpuBackendContext* GetFromContext(TfLiteContext* context);

  CpuBackendContext();
  CpuBackendContext(const CpuBackendContext&) = delete;
  CpuBackendContext& operator=(const CpuBackendContext&) = delete;

  int max_num_threads() const { return maxNumThreads_; }
  // A negative count means the default, one thread.
  void SetMaxNumThreads(int maxNumThreads) override;
  void ClearCaches() override {}

  bool use_caching() const { return useCaching_; }
  void SetUseCaching(bool flag) { useCaching_ = flag; }

private:
  int maxNumThreads_;
  bool useCaching_ = false;
};

}  // namespace tflite
