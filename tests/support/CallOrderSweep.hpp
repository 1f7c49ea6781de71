// Random call orders through a backend's interface table, as an
// application makes them: a log, a backend, contexts, graphs of one or two
// nodes built step by step in a random order (tensors, nodes, finalize),
// executes, binary sizes, op validation, log level changes and frees, on
// the test's thread and on one or two plain threads beside it. One order in
// three first spreads out over up to four contexts and 5 to 24 more graphs
// left empty, so that its backend free holds many of the backend's locks at
// once (the DSP backend's free holds one per context and one per graph,
// often a few dozen in such orders). The log callback (and the node
// callback, where a backend has one) makes random entry calls itself on
// random lines, nested up to three deep: a call made from a callback logs,
// and its lines call back again. Half the time a call from a callback works
// on the graph of the call it was called back from, and callbacks may build
// graphs of their own, during a free too.
//
// What every order must show: no plain-thread call (one not made from a
// callback) answers UME_COMMON_ERROR_OPERATION_NOT_PERMITTED, which only a
// call from a callback may answer; every execute that answered success
// wrote the right outputs; nothing the backend's afterOrder looks at is
// left up once the order has freed its backend and log. Hangs are caught
// by a watchdog per order, which prints every thread's stack before it ends
// the binary; crashes and sanitizer reports end it too. A failure names the
// seed; UME_CALL_ORDER_FIRST_SEED and UME_CALL_ORDER_SEEDS in the
// environment choose the orders run, UME_CALL_ORDER_WATCHDOG_SECONDS how
// long one may take; UME_CALL_ORDER_ANSWERS=1 prints how often each entry
// answered what.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/UmeInterface.h"

namespace ume::test {

// Every execute's output buffer starts filled with this byte.
constexpr uint8_t kSweepUntouchedByte = 0xEE;

// What the sweep needs to know of one backend.
struct SweepBackend {
  const char* name = "";
  UME_INTERFACE_VER_TYPE api{};
  // The element type of every tensor (each holds four elements) and its
  // quantization.
  Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32;
  Ume_QuantizeParams_t quantization{};
  // The input bytes of every execute.
  std::vector<uint8_t> input;
  // Passed to the graphCreate of every other graph; null for none.
  const UmeGraph_Config_t** graphConfig = nullptr;
  // Called before each order (a fresh simulator, say).
  std::function<void()> beforeOrder;
  // Called after each order, once its backend and log are freed: what the
  // order left up that it should have taken down, empty for nothing.
  std::function<std::string()> afterOrder;
  // Called before each execute with the output tensor's id.
  std::function<void(uint32_t outputId)> beforeExecute;
  // Whether `output` is what an execute that answered success writes for
  // the output tensor `outputId`.
  std::function<bool(uint32_t outputId, const std::vector<uint8_t>& output)> outputRight;
};

// What one order saw.
struct CallOrderResult {
  std::vector<std::string> problems;
  uint64_t callbackCalls = 0;      // calls made from callbacks
  uint64_t refusedInCallback = 0;  // of those, answered OPERATION_NOT_PERMITTED
  uint64_t rightExecutes = 0;      // executes that answered success with right outputs
  uint32_t standingAtFree = 0;     // contexts and graphs up when the test's thread freed the backend
  // How often each entry answered each status, keyed "entry status".
  std::map<std::string, uint64_t> answers;
};

// Runs the order of `seed`.
CallOrderResult runCallOrder(const SweepBackend& backend, uint32_t seed);

// Runs the orders the environment chooses (from seed 0, `defaultSeeds` of
// them by default), each under a watchdog, and fails the test for every
// problem, naming its seed. Over ten orders or more, fails too when no
// callback ever called or no execute ever succeeded: such a sweep proves
// nothing. One order rerun alone may have neither.
void sweepCallOrders(const SweepBackend& backend, uint32_t defaultSeeds);

// A CPU graph's node callback: makes calls as the log callback does.
Ume_ErrorHandle_t callOrderNodeCallback(const Ume_OpConfig_t* opConfig, void* userData);

}  // namespace ume::test
