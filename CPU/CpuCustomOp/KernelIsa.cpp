#include "CPU/CpuCustomOp/KernelIsa.hpp"

#if defined(__x86_64__)
#include <cpuinfo.h>
#endif

#include <atomic>
#include <initializer_list>

#include "CPU/CpuCustomOp/HotLoopVariants.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"

namespace tflite::ops::custom {

namespace {

const HotLoops* tableOf(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kBaseline: return &hotLoopsBaseline();
#if defined(__x86_64__)
    case KernelIsa::kAvx2Fma: return &hotLoopsAvx2Fma();
    case KernelIsa::kAvx512: return &hotLoopsAvx512();
#endif
#if defined(__aarch64__)
    case KernelIsa::kNeonFma: return &hotLoopsNeonFma();
#endif
    default: return nullptr;
  }
}

const QuantizedHotLoops* quantizedTableOf(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kBaseline: return &quantizedHotLoopsBaseline();
#if defined(__x86_64__)
    case KernelIsa::kAvx2Fma: return &quantizedHotLoopsAvx2();
    case KernelIsa::kAvx512:
      // Only the 8-bit product differs: dot-product instructions where the
      // processor has them.
      return cpuinfo_initialize() && cpuinfo_has_x86_avx512vnni() ? &quantizedHotLoopsAvx512Vnni()
                                                                  : &quantizedHotLoopsAvx512();
#endif
#if defined(__aarch64__)
    case KernelIsa::kNeonFma: return &quantizedHotLoopsNeon();
#endif
    default: return &quantizedHotLoopsBaseline();
  }
}

bool processorHas(KernelIsa isa) {
  if (isa == KernelIsa::kBaseline) return true;
#if defined(__x86_64__)
  // Without cpuinfo's tables nothing beyond the baseline is assumed.
  if (!cpuinfo_initialize()) return false;
#endif
  switch (isa) {
#if defined(__x86_64__)
    case KernelIsa::kAvx2Fma: return cpuinfo_has_x86_avx2() && cpuinfo_has_x86_fma3();
    case KernelIsa::kAvx512:
      return cpuinfo_has_x86_avx512f() && cpuinfo_has_x86_avx512vl() && cpuinfo_has_x86_avx512dq() &&
             cpuinfo_has_x86_avx512bw() && cpuinfo_has_x86_avx2() && cpuinfo_has_x86_fma3();
#endif
#if defined(__aarch64__)
    // Advanced SIMD with fused multiply-adds is architectural on arm64 (the
    // baseline code the compiler makes uses it too): nothing to ask.
    case KernelIsa::kNeonFma: return true;
#endif
    default: return false;
  }
}

KernelIsa detect() {
  for (KernelIsa isa : {KernelIsa::kAvx512, KernelIsa::kAvx2Fma, KernelIsa::kNeonFma}) {
    if (kernelIsaSupported(isa)) return isa;
  }
  return KernelIsa::kBaseline;
}

std::atomic<const HotLoops*> selected{nullptr};

}  // namespace

bool kernelIsaSupported(KernelIsa isa) { return processorHas(isa) && tableOf(isa) != nullptr; }

KernelIsa detectedKernelIsa() {
  static const KernelIsa isa = detect();
  return isa;
}

const HotLoops& hotLoops() {
  const HotLoops* table = selected.load(std::memory_order_acquire);
  if (table == nullptr) {
    // Every thread that races here stores the same table.
    table = tableOf(detectedKernelIsa());
    selected.store(table, std::memory_order_release);
  }
  return *table;
}

// The 8-bit table of the variant the float loops run: one choice for both.
const QuantizedHotLoops& quantizedHotLoops() { return *quantizedTableOf(hotLoops().isa); }

bool selectKernelIsa(KernelIsa isa) {
  if (!kernelIsaSupported(isa)) return false;
  selected.store(tableOf(isa), std::memory_order_release);
  return true;
}

}  // namespace tflite::ops::custom
