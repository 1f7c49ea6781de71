// The road a network runner takes with profiling on, through the CPU
// backend's interface table: each step timed and logged with the events the
// backend reported, then the log read back by both readers.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "ProfileEventCollector.hpp"
#include "UmeProfileLogReaderChrometrace.hpp"
#include "UmeProfileLogReaderMOX.hpp"
#include "api/Ume.h"
#include "support/ReaderTestSupport.hpp"

namespace ume::profiling {
namespace {

using test::ScratchDir;

// Builds a rank-1 float32 tensor with raw memory; only the dims pointer is stored, so the array
// must outlive every use of the tensor.
Ume_Tensor_t tensor(const char* name, Ume_TensorType_t type, uint32_t* dims) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = UME_DATATYPE_FLOAT_32;
  t.v1.rank = 1;
  t.v1.dimensions = dims;
  t.v1.memType = UME_TENSORMEMTYPE_RAW;
  return t;
}

// Times one step and turns it into a log message.
class StepLog {
public:
  // Records the start that the next end() uses, so every end() must follow its own begin().
  void begin() { m_start = steadyMicrosNow(); }
  void end(LogStep step, std::vector<LogEvent> events = {}, const char* graph = nullptr) {
    LogMessage message;
    message.step = step;
    message.start = m_start;
    message.end = steadyMicrosNow();
    // The message's time is its end.
    message.time = message.end;
    // Only finalize and execute pass a graph name; the reader groups those messages by it, as
    // finalizeByGraph().at("road") below relies on.
    if (graph != nullptr) message.graphName = graph;
    message.events = std::move(events);
    m_messages.push_back(std::move(message));
  }
  const std::vector<LogMessage>& messages() const { return m_messages; }

private:
  uint64_t m_start = 0;
  std::vector<LogMessage> m_messages;
};

TEST(ProfileLogRoadTest, CpuBackendRunLoggedAndReadBack) {
  // The library stays loaded to the end of the process, as a runner keeps it.
  void* library = dlopen(UME_CPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // The entry point is looked up by name in the loaded backend library; the first provider's
  // interface table serves the whole test.
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(getProviders(&providers, &count), UME_SUCCESS);
  // Relies on at least one provider; count is not checked.
  const UME_INTERFACE_VER_TYPE& api = providers[0]->UME_INTERFACE_VER_NAME;

  StepLog log;
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  Ume_ProfileHandle_t profile = 0;
  log.begin();
  ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  const std::string package = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
  // Registers the test op package that supplies the AddOne and Scale ops the graph uses.
  ASSERT_EQ(api.backendRegisterOpPackage(backend, package.c_str(), "TestPkg_interfaceProvider", "CPU"), UME_SUCCESS);
  ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
  // The profile exists before the graph, so finalize and each execute report into it.
  ASSERT_EQ(api.profileCreate(backend, 2, &profile), UME_SUCCESS);
  log.end(LogStep::INIT);

  log.begin();
  uint32_t dims[] = {4};
  Ume_Tensor_t input = tensor("input", UME_TENSOR_TYPE_APP_WRITE, dims);
  Ume_Tensor_t middle = tensor("middle", UME_TENSOR_TYPE_NATIVE, dims);
  Ume_Tensor_t output = tensor("output", UME_TENSOR_TYPE_APP_READ, dims);
  ASSERT_EQ(api.graphCreate(context, "road", nullptr, &graph), UME_SUCCESS);
  // Every tensor is registered with the graph before any node names it.
  for (Ume_Tensor_t* t : {&input, &middle, &output}) ASSERT_EQ(api.tensorCreateGraphTensor(graph, t), UME_SUCCESS);
  Ume_Param_t factor{};
  factor.paramType = UME_PARAMTYPE_SCALAR;
  factor.name = "factor";
  factor.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  factor.scalarParam.floatValue = 2.0f;
  Ume_OpConfig_t addOne{};
  addOne.version = UME_OPCONFIG_VERSION_1;
  // AddOne takes input into middle with no parameters; Scale takes middle into output with the
  // factor parameter.
  addOne.v1 = {"add", "test.pkg", "AddOne", 0, nullptr, 1, &input, 1, &middle};
  Ume_OpConfig_t scale{};
  scale.version = UME_OPCONFIG_VERSION_1;
  scale.v1 = {"scale", "test.pkg", "Scale", 1, &factor, 1, &middle, 1, &output};
  ASSERT_EQ(api.graphAddNode(graph, addOne), UME_SUCCESS);
  ASSERT_EQ(api.graphAddNode(graph, scale), UME_SUCCESS);
  log.end(LogStep::COMPOSE_GRAPHS);

  log.begin();
  ASSERT_EQ(api.graphFinalize(graph, profile, 0), UME_SUCCESS);
  // Events are collected right after each call, so each message carries only the events that call
  // reported.
  log.end(LogStep::FINALIZE, collectProfileEvents(api, profile), "road");

  float in[4] = {0, 1, 2, 3}, out[4] = {};
  Ume_Tensor_t inBinding = input;
  inBinding.v1.clientBuf = {in, sizeof in};
  Ume_Tensor_t outBinding = output;
  outBinding.v1.clientBuf = {out, sizeof out};
  for (int run = 0; run < 3; ++run) {
    log.begin();
    ASSERT_EQ(api.graphExecute(graph, &inBinding, 1, &outBinding, 1, profile, 0), UME_SUCCESS);
    log.end(LogStep::EXECUTE, collectProfileEvents(api, profile), "road");
  }
  // Worked value: input 3 plus one is 4, times the factor 2 gives 8.
  EXPECT_FLOAT_EQ(out[3], 8.0f);

  log.begin();
  // The context is freed with the profile, so teardown events land there; they must be collected
  // before profileFree.
  ASSERT_EQ(api.contextFree(context, profile), UME_SUCCESS);
  std::vector<LogEvent> deInitEvents = collectProfileEvents(api, profile);
  ASSERT_EQ(api.profileFree(profile), UME_SUCCESS);
  ASSERT_EQ(api.backendFree(backend), UME_SUCCESS);
  log.end(LogStep::DEINIT, std::move(deInitEvents));

  ScratchDir dir;
  LogHeader header;
  header.epochMicros = epochMicrosNow();
  header.steadyMicros = steadyMicrosNow();
  header.netRunVersion = "road test";
  header.backendVersion = providers[0]->providerName;
  ProfileLogWriter writer;
  ASSERT_TRUE(writer.open(dir.file("road.log")));
  ASSERT_TRUE(writer.writeChunk(log.messages(), &header));
  ASSERT_TRUE(writer.close());

  UmeProfileLogReaderMOX mox(dir.file("road.log"), VisibilityLevel::ALL);
  ASSERT_TRUE(mox.loadLogFile(false));
  // The three execute runs are all recorded under the graph name "road".
  ASSERT_EQ(mox.executeRunsByGraph().at("road").size(), 3u);
  const ProfileEventList& finalize = mox.finalizeByGraph().at("road").events;
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(finalize[0].name, "GRAPH_FINALIZE");
  // The backend's finalize event has code 300 and one sub-event per node, named after the node
  // with a leading underscore.
  EXPECT_EQ(finalize[0].identifier, 300);
  ASSERT_EQ(finalize[0].subEvents.size(), 2u);
  EXPECT_EQ(finalize[0].subEvents[0].name, "_add");
  const ProfileStepRecord& average = mox.executeAverageByGraph().at("road");
  ASSERT_EQ(average.events.size(), 1u);
  EXPECT_EQ(average.events[0].name, "GRAPH_EXECUTE");
  EXPECT_EQ(average.events[0].dataType, UME_DATATYPE_UINT_64);
  // The average merges the three runs, so its event counts 3.
  EXPECT_EQ(average.events[0].count, 3u);
  ASSERT_EQ(average.events[0].subEvents.size(), 2u);
  EXPECT_EQ(average.events[0].subEvents[1].name, "_scale");
  ASSERT_EQ(mox.deInit().events.size(), 1u);
  // The teardown step carries a single event with code 500.
  EXPECT_EQ(mox.deInit().events[0].identifier, 500);

  std::ostringstream console;
  // Standard output is captured so the readers' console statistics can be searched; it is restored
  // before any assertion, so a failed ASSERT cannot leave cout pointing at a destroyed buffer.
  std::streambuf* previous = std::cout.rdbuf(console.rdbuf());
  const bool wroteCsv = mox.writeOutput(dir.file("road.csv"));
  UmeProfileLogReaderChrometrace chrome(dir.file("road.log"), VisibilityLevel::ALL);
  // The trace is written only when the log loads.
  const bool wroteTrace = chrome.loadLogFile(false) && chrome.writeOutput(dir.file("road.json"));
  std::cout.rdbuf(previous);
  ASSERT_TRUE(wroteCsv);
  ASSERT_TRUE(wroteTrace);
  EXPECT_NE(console.str().find("Backend            CPU_ORU_NEXO\n"), std::string::npos);
  EXPECT_NE(console.str().find("Graph 0 (road):\n"), std::string::npos);
  EXPECT_NE(console.str().find("Backend (GRAPH_EXECUTE): "), std::string::npos);
  EXPECT_NE(test::readText(dir.file("road.csv")).find(",EXECUTE,"), std::string::npos);
  // The CSV shows a row for the Scale node's sub-event.
  EXPECT_NE(test::readText(dir.file("road.csv")).find(",US,BACKEND,SUB-EVENT,_scale\n"), std::string::npos);
  // The CPU backend reports nodes without the detailed per-node parts: no timeline.
  EXPECT_EQ(test::readText(dir.file("road.json")), "{\n    \"traceEvents\": []\n}\n");
}

}  // namespace
}  // namespace ume::profiling
