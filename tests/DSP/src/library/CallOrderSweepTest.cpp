// libUmeDsp.so loaded by path, on the simulated signal processor with
// scripted outputs, through random call orders whose log callback calls
// back into the table, nested three deep, beside plain threads: no hang, no
// plain-thread OPERATION_NOT_PERMITTED, and every execute that answered
// success wrote the output scripted for its tensor.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "api/Ume.h"
#include "support/CallOrderSweep.hpp"

namespace ume::test {
namespace {

// Orders run by default: well under half a minute under the sanitizers on
// two cores.
constexpr uint32_t kDefaultSeeds = 80;

// What the simulator writes into output tensor `id` at every execute.
std::vector<uint8_t> scriptedFor(uint32_t id) {
  return {static_cast<uint8_t>(id * 7 + 1), static_cast<uint8_t>(id * 7 + 2), static_cast<uint8_t>(id * 7 + 3),
          static_cast<uint8_t>(id)};
}

TEST(DspCallOrderSweepTest, RandomOrdersWithNestedCallbacks) {
  // Never closed: the simulated processor keeps addresses of the library.
  void* library = dlopen(UME_DSP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
  ASSERT_NE(getProviders, nullptr);
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
  ASSERT_EQ(count, 1u);

  SweepBackend backend;
  backend.name = "DSP";
  backend.api = list[0]->UME_INTERFACE_VER_NAME;
  backend.dataType = UME_DATATYPE_UFIXED_POINT_8;
  backend.quantization.encodingDefinition = UME_DEFINITION_DEFINED;
  backend.quantization.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  backend.quantization.scaleOffsetEncoding = {0.5f, 0};
  backend.input = {1, 2, 3, 4};
  backend.beforeOrder = [] {
    DspSim_reset();
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
  };
  // Every backend is freed by the end of an order: the session the first
  // one opened is closed with the last.
  backend.afterOrder = []() -> std::string {
    uint32_t opened = 0, closed = 0;
    for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
      DspSim_LogEntry_t entry{};
      if (DspSim_getLogEntry(i, &entry) != 0) continue;
      if (entry.kind == DSPSIM_LOG_OPEN && entry.rpcStatus == 0) ++opened;
      if (entry.kind == DSPSIM_LOG_CLOSE) ++closed;
    }
    if (opened == closed) return {};
    return "the signal processor's session is left open after the last backend was freed (" + std::to_string(opened) +
           " opened, " + std::to_string(closed) + " closed)";
  };
  backend.beforeExecute = [](uint32_t id) {
    const std::vector<uint8_t> bytes = scriptedFor(id);
    DspSim_scriptOutput(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
  };
  backend.outputRight = [](uint32_t id, const std::vector<uint8_t>& output) { return output == scriptedFor(id); };
  // afterOrder reads the opens and closes from the request log.
  DspSim_setRecording(1);
  sweepCallOrders(backend, kDefaultSeeds);
  DspSim_reset();
  DspSim_setRecording(0);
}

}  // namespace
}  // namespace ume::test
