// ume-net-run with the DSP backend and its extension, on the simulated
// signal processor: the backend config and graph encodings as the skeleton
// decodes them, the performance votes as the skeleton receives them, the
// guarded hooks, and outputs equal to the CPU backend's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "Platform/NetRun/BackendExtension.hpp"
#include "Platform/NetRun/NetRun.hpp"
#include "support/ExampleModels.hpp"
#include "support/TempDirectory.hpp"

namespace ume::tools::netrun {
namespace {

using test::readBytes;
using test::TempDirectory;

// Both the model library and the sample input are looked up by this stem, with "_float" or
// "_uint8" appended by each caller.
constexpr const char* kStem = "mobilenet_v2_0.35_96";

struct RunResult {
  int status;
  std::string err;
};

struct Request {
  uint32_t tag;
  uint32_t skeletonStatus;
  std::vector<uint8_t> input;
};

// Walks the simulator's log in order and keeps only request entries, so each returned Request is a
// call that reached the skeleton, with its tag, the status the skeleton returned and a copy of its
// input bytes.
std::vector<Request> requests() {
  std::vector<Request> list;
  for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
    DspSim_LogEntry_t entry{};
    // An entry that cannot be read is skipped rather than failing the scan.
    if (DspSim_getLogEntry(i, &entry) != 0 || entry.kind != DSPSIM_LOG_REQUEST) continue;
    // The input vector is sized from sizes[0] before the copy below fills it with the logged input
    // bytes.
    Request request{entry.tag, entry.skeletonStatus, std::vector<uint8_t>(entry.sizes[0])};
    DspSim_getLogBytes(i, DSPSIM_BUFFER_INPUT, request.input.data(), static_cast<uint32_t>(request.input.size()));
    list.push_back(std::move(request));
  }
  return list;
}

// The votes the skeleton received, one line each: "memory" settings (power
// config id 0) with the memory options set, "power" settings with the power
// options set (a voltage corner as its three settings), and "destroy".
// Power settings and the destroy must name one power config id.
std::vector<std::string> voteJournal() {
  // Reads the log through requests(), so the lines keep the order in which the votes arrived.
  std::vector<std::string> lines;
  uint32_t powerConfigId = 0;
  for (const Request& request : requests()) {
    // Requests with other tags, such as backend init or graph records, are ignored here.
    if (request.tag != dspskel::kTagPerfSettings && request.tag != dspskel::kTagDestroyPerfContext) continue;
    EXPECT_EQ(request.skeletonStatus, 0u);
    const dspskel::ByteView block =
        dspskel::decodePerfRecord(dspskel::ByteView(request.input.data(), request.input.size()), request.tag);
    const uint32_t id = block.u32(0, "id");
    const uint32_t flags = block.u32(92, "flags");
    // Each printed setting is the u32 at a fixed offset of the decoded block, but only when its
    // bit in the flags word at offset 92 is set.
    auto field = [&](uint32_t offset) { return std::to_string(block.u32(offset, "field")); };
    std::string line;
    if (request.tag == dspskel::kTagDestroyPerfContext) {
      line = "destroy";
    } else if (id == 0) {
      line = "memory";
      if (flags & 0x8) line += " 1=" + field(16);
      if (flags & 0x8000) line += " 2=" + field(20);
    } else {
      line = "power";
      if (flags & 0x1) line += " 1=" + field(4);
      if (flags & 0x2) line += " 2=" + field(8);
      if (flags & 0x10) line += " 4=" + field(28);
      // All three bits of 0xE0 must be set, and the three fields print as one slash-joined value;
      // with flags 0xE3 and fields 64, 64, 64 at offsets 32, 36 and 40 the line gains "
      // 5=64/64/64", while a record with only 0x20 set gets no "5=" part.
      if ((flags & 0xE0) == 0xE0) line += " 5=" + field(32) + "/" + field(36) + "/" + field(40);
    }
    if (line != "memory") {
      // powerConfigId starts at 0, so the first checked line with a nonzero id fixes it, and every
      // later checked line must carry that same id.
      if (powerConfigId == 0) powerConfigId = id;
      EXPECT_EQ(id, powerConfigId) << line;
    }
    lines.push_back(line);
  }
  return lines;
}

class NetRunDspExtensionTest : public ::testing::Test {
protected:
  // The cases read what reached the signal processor from its request log.
  void SetUp() override {
    // Each case resets before its runs, so the log holds only requests made after recording was
    // switched on.
    DspSim_reset();
    DspSim_setRecording(1);
  }
  void TearDown() override {
    // The reset and recording-off leave the simulator idle for whatever runs next in the process.
    DspSim_reset();
    DspSim_setRecording(0);
  }

  std::string model(const char* variant) const {
    return std::string(UME_MODEL_DIR) + "/libume_model_" + kStem + "_" + variant + ".so";
  }

  RunResult run(const std::string& backend, const char* variant, const std::string& outDir,
                std::vector<std::string> extra = {}) {
    const std::string input = test::exampleModelFile(kStem, std::string("sample_") + variant, ".raw");
    // Two lines in the list give two inferences, which is why the cases read Result_0 and
    // Result_1.
    const std::string list = m_dir.writeText("inputs.txt", input + "\n" + input + "\n");
    std::vector<std::string> args = {"ume-net-run",  "--backend", backend,        "--model",         model(variant),
                                     "--input_list", list,        "--output_dir", m_dir.path(outDir)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // The runner is called in process with string streams; only the error text is kept, for
    // failure messages and the refusal test.
    const int status = netRunMain(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, err.str()};
  }

  // The config is written to dsp.json on each call, and outputs land in "dsp" unless another
  // directory is given.
  RunResult runDsp(const char* variant, const std::string& config, const char* profile,
                   const std::string& outDir = "dsp") {
    return run(UME_DSP_BACKEND, variant, outDir,
               {"--backend_extension", UME_DSP_EXTENSION, "--config_file", m_dir.writeText("dsp.json", config),
                "--perf_profile", profile});
  }

  TempDirectory m_dir;
};

TEST_F(NetRunDspExtensionTest, TheExampleNetworkRunsOnTheSignalProcessorWithTheExtensionsConfigs) {
  for (const char* variant : {"float", "uint8"}) {
    SCOPED_TRACE(variant);
    // Without this reset the uint8 pass would also see the float pass's requests, breaking the
    // exact counts and the vote journal below.
    DspSim_reset();
    const RunResult dsp = runDsp(variant,
                                 R"({"dsp_arch": "v21", "pd_session": "signed", "encoding": "static",
                                     "graph_names": ["mobilenet_v2"], "lvrm_mb": 8, "memory_grow_size": 4})",
                                 "burst");
    ASSERT_EQ(dsp.status, 0) << dsp.err;

    // The backend custom entries, {2, 1} and {3, 21}, as the backend-init
    // record carries them.
    const std::vector<Request> sent = requests();
    size_t inits = 0, graphs = 0;
    for (const Request& request : sent) {
      const dspskel::ByteView input(request.input.data(), request.input.size());
      if (request.tag == dspskel::kTagBackendInit) {
        const dspskel::BackendInitRecord init = dspskel::decodeBackendInit(input);
        // The "signed" session is expected to arrive as 1 and the "v21" architecture as 21.
        EXPECT_EQ(init.pdSession, 1u);
        EXPECT_EQ(init.dspArch, 21u);
        ++inits;
      } else if (request.tag == dspskel::kTagGraph) {
        // The graph carries the encoding the extension handed out: static.
        const dspskel::GraphRecord graph = dspskel::decodeGraph(input);
        EXPECT_EQ(graph.name, "mobilenet_v2");
        bool encoding = false;
        for (const dspskel::GraphConfigEntry& entry : graph.configs) {
          // The graph passes if any of its config entries is kind 5 with value 2; other entries
          // are allowed alongside.
          encoding = encoding || (entry.kind == 5 && entry.value == 2);
        }
        EXPECT_TRUE(encoding);
        ++graphs;
      }
    }
    // Exactly one backend init and one graph per run; a second graph or init would show up as an
    // extra request.
    EXPECT_EQ(inits, 1u);
    EXPECT_EQ(graphs, 1u);

    // Burst on architecture 21: up before each finalization and inference,
    // down only after the finalization; the id is destroyed without a vote.
    const std::string up = "power 1=0 2=40 4=16 5=128/128/128";
    const std::string modeUp = "power 1=0 4=1";
    const std::vector<std::string> expected = {"memory 1=4 2=8",
                                               up,
                                               modeUp,  // afterBackendInitialize
                                               up,
                                               modeUp,
                                               "power 1=1 2=2000 4=4 5=64/64/64",
                                               "power 1=1 4=1",  // finalize
                                               up,
                                               modeUp,
                                               up,
                                               modeUp,  // two inferences
                                               "destroy"};
    EXPECT_EQ(voteJournal(), expected);

    // The same outputs as the CPU backend's, byte for byte.
    const RunResult cpu = run(UME_CPU_BACKEND, variant, "cpu");
    ASSERT_EQ(cpu.status, 0) << cpu.err;
    for (const char* output : {"probabilities.raw", "logits.raw"}) {
      for (const char* result : {"Result_0/", "Result_1/"}) {
        const std::vector<uint8_t> onDsp = readBytes(m_dir.path(std::string("dsp/") + result + output));
        // An empty file would make the equality check pass trivially, so emptiness is rejected
        // first.
        ASSERT_FALSE(onDsp.empty()) << output;
        EXPECT_EQ(onDsp, readBytes(m_dir.path(std::string("cpu/") + result + output))) << result << output;
      }
    }
  }
}

TEST_F(NetRunDspExtensionTest, EachProfileVotesThroughThePerformanceInfrastructure) {
  const std::string release = "power 1=1 2=2000 4=4 5=64/64/64";
  const std::string modeUp = "power 1=0 4=1", modeDown = "power 1=1 4=1", saverDown = "power 1=1 4=4";
  const struct {
    const char* profile;
    std::vector<std::string> journal;
  } cases[] = {
      {"default", {"memory", "destroy"}},
      {"balanced",
       {"memory", "power 1=0 2=1000 4=16 5=112/112/112", "power 1=0 2=1000 4=16 5=112/112/112", release,
        "power 1=0 2=1000 4=16 5=112/112/112", release, "power 1=0 2=1000 4=16 5=112/112/112", release, release,
        "destroy"}},
      {"high_performance",
       {"memory", "power 1=0 2=100 4=16 5=160/160/160", modeUp, "power 1=0 2=100 4=16 5=160/160/160", modeUp, release,
        modeDown, "power 1=0 2=100 4=16 5=160/160/160", modeUp, release, modeDown, "power 1=0 2=100 4=16 5=160/160/160",
        modeUp, release, modeDown, release, modeDown, "destroy"}},
      {"power_saver",
       {"memory", "power 1=0 2=1000 4=16 5=64/64/64", "power 1=0 2=1000 4=16 5=64/64/64", saverDown,
        "power 1=0 2=1000 4=16 5=64/64/64", saverDown, "power 1=0 2=1000 4=16 5=64/64/64", saverDown, saverDown,
        "destroy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    DspSim_reset();
    // An empty config isolates the profile, so each journal differs only by what the profile
    // votes.
    const RunResult r = runDsp("float", "{}", c.profile);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(voteJournal(), c.journal);
  }
  // A profile without votes in this extension ends the run at its first vote.
  DspSim_reset();
  const RunResult r = runDsp("float", "{}", "extreme_power_saver");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the backend extension's beforeGraphFinalize hook failed"), std::string::npos) << r.err;
  // Even after the failed hook, the journal still ends with the destroy, so the runner tears down
  // the performance context on this error path.
  EXPECT_EQ(voteJournal(), (std::vector<std::string>{"memory", "destroy"}));
}

std::vector<std::string>& extensionLines() {
  // A function-local static keeps the captured lines across calls of the plain function pointer,
  // which has no way to carry state.
  static std::vector<std::string> lines;
  return lines;
}

// Matches the logging callback the extension is given; the level and the integer argument are
// ignored, and a message longer than 1023 characters is cut by vsnprintf.
void captureLine(const char* fmt, UmeLog_Level_t, uint64_t, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  extensionLines().push_back(text);
}

// The plug-in as the runner loads it: its hooks refuse until it has bound
// to the DSP backend, and then reach the signal processor.
TEST_F(NetRunDspExtensionTest, GuardedHooksRefuseUntilTheExtensionIsBound) {
  // RTLD_NODELETE keeps both modules mapped even when their handles are closed, since the
  // extension may keep using the backend after binding.
  void* backendLibrary = dlopen(UME_DSP_BACKEND, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(backendLibrary, nullptr) << dlerror();
  BackendExtension extension;
  std::string error;
  ASSERT_TRUE(extension.load(UME_DSP_EXTENSION, &error)) << error;
  // A module without the providers' export cannot be bound.
  void* cpuLibrary = dlopen(UME_CPU_BACKEND, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(cpuLibrary, nullptr) << dlerror();
  extensionLines().clear();
  // Binding to the CPU backend fails and logs exactly one line, leaving the extension unbound for
  // the hook checks below.
  EXPECT_FALSE(extension.prepare(captureLine, UME_LOG_LEVEL_ERROR, cpuLibrary, "", 5, &error));
  EXPECT_EQ(extensionLines(), std::vector<std::string>{"Unable to find DSP interface provider."});

  extensionLines().clear();
  // Each call goes through extension.hook, which returns false and fills error when the hook
  // refuses.
  const auto guarded = [&](const char* name, auto call) { return extension.hook(name, call, &error); };
  EXPECT_FALSE(guarded("beforeGraphFinalize", [](IBackend& e) { return e.beforeGraphFinalize(); }));
  EXPECT_EQ(error, "the backend extension's beforeGraphFinalize hook failed");
  EXPECT_FALSE(guarded("afterBackendInitialize", [](IBackend& e) { return e.afterBackendInitialize(); }));
  // Both refused hooks log the same reminder once each, hence a vector of two identical lines.
  EXPECT_EQ(extensionLines(), std::vector<std::string>(2,
                                                       "Please confirm that extension has been initialized "
                                                       "successfully"));
  // The refusals stay inside the extension: the simulator's log is still empty after them.
  EXPECT_EQ(DspSim_getLogCount(), 0u) << "nothing reached the signal processor";

  // Bound to the DSP backend, the same hooks vote.
  ASSERT_TRUE(extension.prepare(captureLine, UME_LOG_LEVEL_ERROR, backendLibrary, "", 5, &error)) << error;
  auto* providers = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(backendLibrary, "UmeInterface_getProviders"));
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  // The first provider's table is used to create a backend, so the bound extension has a live
  // backend to vote for.
  ASSERT_EQ(providers(&list, &count), UME_SUCCESS);
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(list[0]->UME_INTERFACE_VER_NAME.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  extensionLines().clear();
  EXPECT_TRUE(guarded("afterBackendInitialize", [](IBackend& e) { return e.afterBackendInitialize(); }));
  EXPECT_TRUE(guarded("beforeGraphFinalize", [](IBackend& e) { return e.beforeGraphFinalize(); }));
  EXPECT_TRUE(guarded("beforeBackendTerminate", [](IBackend& e) { return e.beforeBackendTerminate(); }));
  // The bound hooks succeed silently; any logged line is printed to explain the failure.
  EXPECT_TRUE(extensionLines().empty()) << extensionLines().front();
  // Freeing the backend produces the final "destroy" vote in the journal checked next.
  EXPECT_EQ(list[0]->UME_INTERFACE_VER_NAME.backendFree(backend), UME_SUCCESS);
  const std::string up = "power 1=0 2=40 4=16 5=160/160/160", modeUp = "power 1=0 4=1";
  // The memory line and the destroy bracket two up-and-mode pairs, and voteJournal checks that
  // they share one power config id.
  EXPECT_EQ(voteJournal(), (std::vector<std::string>{"memory", up, modeUp, up, modeUp, "destroy"}));
  // The extension is unloaded explicitly; the two backend libraries stay mapped through
  // RTLD_NODELETE.
  extension.unload();
}

}  // namespace
}  // namespace ume::tools::netrun
