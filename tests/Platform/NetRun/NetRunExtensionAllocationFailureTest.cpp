// The runner, in process, with the accelerator and the DSP extensions on
// their simulated backends and one of the run's allocations failed, once or
// from then on: the run ends with status 0 or 1 and a message, never an
// abort (the extensions' destructors and the backends' release paths run
// while memory is still short); the run after it, with memory back, writes
// the same outputs; and LeakSanitizer finds nothing the failed run left.
#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/Mox/UmeMoxControl.h"
#include "Platform/NetRun/NetRun.hpp"
#include "support/AllocationFailure.hpp"
#include "support/ArmedNetRun.hpp"
#include "support/TempDirectory.hpp"

// glibc's dlopen keeps a block it could not finish using when an
// allocation inside it fails; that is outside this project's reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }

namespace ume::tools::netrun {
namespace {

using test::readBytes;
using test::TempDirectory;
using ume::testing::AllocationFailureMode;
using ume::testing::armAllocationFailure;

int leakedBlocks() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check();
#else
  return 0;
#endif
}

struct ExtensionCase {
  const char* label;
  const char* backend;
  const char* extension;
  const char* model;
  const char* config;
  const char* perfProfile;
  // Inputs of one inference, one file per input.
  std::vector<std::vector<uint8_t>> inputs;
  // Points sampled over the run, each in both modes.
  uint64_t samples;
};

const std::vector<uint8_t> kMobileNetSample = [] {
  return readBytes(std::string(UME_MODEL_DIR) + "/mobilenet_v2_0.35_96_sample_float.raw");
}();

// Libraries a run loads that stay loaded for the suite, so that a run's
// failures fall in its own work and not in a library's load-time set-up.
const char* const kResidentLibraries[] = {UME_MOX_BACKEND,         UME_MOX_STUB,    UME_MOX_EXTENSION,
                                          UME_SHARED_BUFFER_MODEL, UME_DSP_BACKEND, UME_DSP_EXTENSION,
                                          UME_MOBILENET_MODEL};

class NetRunExtensionAllocationFailureTest : public ::testing::TestWithParam<ExtensionCase> {
protected:
  static void SetUpTestSuite() {
    for (const char* path : kResidentLibraries) {
      void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(library, nullptr) << dlerror();
      s_resident.push_back(library);
    }
  }
  // They stay loaded: the simulated processor keeps function addresses of
  // the DSP backend.

  void SetUp() override {
    const ExtensionCase& c = GetParam();
    std::string line;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      const std::string name = "input" + std::to_string(i) + ".raw";
      line += (i == 0 ? "" : " ") + m_dir.write(name, c.inputs[i].data(), c.inputs[i].size());
    }
    m_list = m_dir.writeText("inputs.txt", line + "\n" + line + "\n");
    m_config = m_dir.writeText("extension.json", c.config);
  }

  // One run; `arm` starts failing allocations once the test's own are made.
  template <typename Arm>
  int run(const Arm& arm, std::string* err) {
    const ExtensionCase& c = GetParam();
    UmeMox_reset();
    UmeMox_setLoadStub(1);
    DspSim_reset();
    // clang-format off
    const std::vector<std::string> args = {
        "ume-net-run", "--backend", c.backend, "--model", c.model, "--input_list", m_list,
        "--output_dir", m_dir.path("out"), "--backend_extension", c.extension,
        "--config_file", m_config, "--perf_profile", c.perfProfile};
    // clang-format on
    const test::ArmedNetRunResult result = test::runNetRunArmed(args, arm);
    m_lastCount = result.allocations;
    *err = result.err;
    return result.status;
  }

  // Every output file by its path: a directory lists its files in no set
  // order, and a failed run may have made them in another one.
  std::map<std::string, std::vector<uint8_t>> outputs() const {
    std::map<std::string, std::vector<uint8_t>> all;
    for (int n : {0, 1}) {
      const std::filesystem::path dir = m_dir.path("out/Result_" + std::to_string(n));
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        all[entry.path().string()] = readBytes(entry.path());
      }
    }
    return all;
  }

  static std::vector<void*> s_resident;
  TempDirectory m_dir;
  std::string m_list, m_config;
  uint64_t m_lastCount = 0;
};

std::vector<void*> NetRunExtensionAllocationFailureTest::s_resident;

TEST_P(NetRunExtensionAllocationFailureTest, AFailedAllocationEndsTheRunWithAMessageAndARetryWritesTheSameOutputs) {
  const ExtensionCase& c = GetParam();
  std::string err;
  // A warm-up run builds the caches of first use.
  ASSERT_EQ(run([] {}, &err), 0) << err;
  const std::map<std::string, std::vector<uint8_t>> expected = outputs();
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(run([] { ume::testing::countAllocations(); }, &err), 0) << err;
  const uint64_t total = m_lastCount;
  ASSERT_GT(total, c.samples);

  for (uint64_t sample = 0; sample < c.samples; ++sample) {
    const uint64_t n = 1 + sample * (total - 1) / (c.samples - 1);
    for (AllocationFailureMode mode : {AllocationFailureMode::kOnce, AllocationFailureMode::kFromThenOn}) {
      char trace[96];  // on the stack: the leak check below sees the heap
      std::snprintf(trace, sizeof trace, "%s: allocation %llu of %llu %s", c.label, static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(total),
                    mode == AllocationFailureMode::kOnce ? "once" : "from then on");
      const int failed = run([&] { armAllocationFailure(n, mode); }, &err);
      ASSERT_TRUE(failed == 0 || failed == 1) << trace << "\n" << err;
      if (failed != 0) {
        EXPECT_NE(err.find("ume-net-run: error: "), std::string::npos) << trace << "\n" << err;
      }
      const int retry = run([] {}, &err);
      ASSERT_EQ(retry, 0) << trace << "\n" << err;
      EXPECT_TRUE(outputs() == expected) << trace;
      EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u) << trace;
      EXPECT_EQ(leakedBlocks(), 0) << trace;
    }
  }
}

const char* const kAcceleratorConfig = R"({
  "graphs": [{"graph_names": ["sizes"], "fp16_relaxed_precision": 1, "lvrm_mb": 8}],
  "devices": [{"device_id": 0, "dsp_arch": "v24", "pd_session": "signed",
               "cores": [{"core_id": 0, "perf_profile": "high_performance", "ktu_timeout_us": 3000}]}],
  "memory": {"mem_type": "shared_buffer"}})";

const char* const kDspConfig =
    R"({"dsp_arch": "v21", "pd_session": "signed", "encoding": "static", "graph_names": ["mobilenet_v2"]})";

INSTANTIATE_TEST_SUITE_P(Extensions, NetRunExtensionAllocationFailureTest,
                         ::testing::Values(ExtensionCase{"accelerator",
                                                         UME_MOX_BACKEND,
                                                         UME_MOX_EXTENSION,
                                                         UME_SHARED_BUFFER_MODEL,
                                                         kAcceleratorConfig,
                                                         "high_performance",
                                                         {{1, 0, 2, 0, 3, 0}, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
                                                         24},
                                           ExtensionCase{"dsp",
                                                         UME_DSP_BACKEND,
                                                         UME_DSP_EXTENSION,
                                                         UME_MOBILENET_MODEL,
                                                         kDspConfig,
                                                         "burst",
                                                         {kMobileNetSample},
                                                         6}),
                         [](const ::testing::TestParamInfo<ExtensionCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace ume::tools::netrun
