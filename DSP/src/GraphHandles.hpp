// The graph handles the application holds. A handle names a graph through
// this registry rather than being the graph's address, so a handle whose
// context was freed is refused instead of reaching a deleted graph. Handles
// are never reused.
#pragma once

#include <cstdint>
#include <memory>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspGraph.hpp"

namespace ume::dsp {

// A graph found by its handle. The context reference keeps the graph alive
// for the caller's operation, even if the context is freed meanwhile.
struct GraphRef {
  std::shared_ptr<DspContext> context;
  uint64_t contextHandle = 0;
  IDspGraph* graph = nullptr;
  explicit operator bool() const { return graph != nullptr; }
  IDspGraph* operator->() const { return graph; }
};

// The graph's handle; the same handle again for a graph registered before.
uint64_t registerGraphHandle(uint64_t contextHandle, const std::shared_ptr<DspContext>& context, IDspGraph* graph);
// Empty for 0, an unknown handle, or a graph whose context is gone.
GraphRef lookupGraphHandle(uint64_t handle);
// UME_COMMON_ERROR_OPERATION_NOT_PERMITTED, logged, when the calling thread
// is inside the log callback and the graph's lock is held by one of the
// graph's own steps on this thread (the call could only wait for itself,
// and would change the graph under its step) or by a step of another
// thread (which may be waiting for this one). 0 otherwise.
uint64_t refuseFromCallback(const GraphRef& graph);
// Forgets the handles of every graph of the context.
void unregisterContextGraphs(uint64_t contextHandle);
// Number of live graph handles; for tests of releasing.
size_t registeredGraphHandleCount();

}  // namespace ume::dsp
