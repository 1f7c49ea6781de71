// ume-net-run with the tensor-accelerator extension and the simulated
// accelerator backend, which loads the accelerator stub: the hooks' votes
// and custom configs as the backend journals them, tensor data placed in
// blocks shared through the one RPC library of the process, and what a
// placement that fails leaves behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/Mox/UmeMoxControl.h"
#include "Platform/Mox/support/UmeMoxJournal.hpp"
#include "Platform/NetRun/NetRun.hpp"
#include "support/TempDirectory.hpp"

namespace ume::tools::netrun {
namespace {

using test::readBytes;
using test::TempDirectory;

using test::occurrences;

std::string moxJournal() { return test::umeMoxJournal(); }

// The loaded modules whose file name is name.
int modulesNamed(const char* name) {
  struct Search {
    const char* name;
    int count;
  } search{name, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const char* slash = info->dlpi_name != nullptr ? std::strrchr(info->dlpi_name, '/') : nullptr;
        const char* file = slash != nullptr ? slash + 1 : info->dlpi_name;
        if (file != nullptr && std::strcmp(file, s->name) == 0) ++s->count;
        return 0;
      },
      &search);
  return search.count;
}

// The parts of text in order, each found after the one before it.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing, or out of order: \"" << part << "\" in\n" << text;
    }
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

// Shared blocks of the RPC library since the last DspSim_reset, by size:
// how many were taken, and how many of those went back.
struct SharedBlocks {
  std::multiset<uint32_t> allocated;
  std::multiset<uint32_t> freed;
};

SharedBlocks sharedBlocks() {
  SharedBlocks blocks;
  std::vector<std::pair<uint64_t, uint32_t>> live;  // address, size
  for (uint32_t i = 0; i < DspSim_getCallCount(); ++i) {
    DspSim_Call_t call{};
    if (DspSim_getCall(i, &call) != 0) break;
    if (call.kind == DSPSIM_CALL_SHBUF_ALLOC && call.handle != 0) {
      blocks.allocated.insert(call.words[2]);
      live.emplace_back(call.handle, call.words[2]);
    } else if (call.kind == DSPSIM_CALL_SHBUF_FREE) {
      for (auto it = live.begin(); it != live.end(); ++it) {
        if (it->first != call.handle) continue;
        blocks.freed.insert(it->second);
        live.erase(it);
        break;
      }
    }
  }
  return blocks;
}

// The stub's scratch block, taken by the backend at create.
constexpr uint32_t kStubBlockBytes = 4096;

class NetRunMoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    UmeMox_reset();
    UmeMox_setLoadStub(1);
    DspSim_reset();
    // The cases read the shared blocks from the RPC library's journal.
    DspSim_setRecording(1);
    const std::string first = m_dir.write("six0.raw", m_six[0], 6) + " " + m_dir.write("ten0.raw", m_ten[0], 10);
    const std::string second = m_dir.write("six1.raw", m_six[1], 6) + " " + m_dir.write("ten1.raw", m_ten[1], 10);
    m_list = m_dir.writeText("inputs.txt", first + "\n" + second + "\n");
  }
  void TearDown() override {
    UmeMox_reset();
    DspSim_setRecording(0);
  }

  int run(const char* model, const std::string& config, std::string* err) { return run(model, config, m_list, err); }
  int run(const char* model, const std::string& config, const std::string& inputList, std::string* err) {
    // clang-format off
    std::vector<std::string> args = {"ume-net-run",
        "--backend", UME_MOX_BACKEND, "--model", model, "--input_list", inputList,
        "--output_dir", m_dir.path("out"), "--backend_extension", UME_MOX_EXTENSION,
        "--config_file", m_dir.writeText("mox.json", config)};
    // clang-format on
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, errors;
    const int status = netRunMain(static_cast<int>(argv.size()), argv.data(), out, errors);
    *err = errors.str();
    return status;
  }

  std::vector<uint8_t> output(int inference, const char* name) const {
    return readBytes(m_dir.path("out/Result_" + std::to_string(inference) + "/" + name + ".raw"));
  }

  TempDirectory m_dir;
  const uint8_t m_six[2][6] = {{1, 2, 3, 4, 5, 6}, {11, 12, 13, 14, 15, 16}};
  const uint8_t m_ten[2][10] = {{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}};
  std::string m_list;
};

const char* const kConfig = R"({
  "graphs": [{"graph_names": ["sizes"], "fp16_relaxed_precision": 1, "O": 3, "lvrm_mb": 8, "kwix": 2,
              "zpu_threads": 2}],
  "devices": [{"device_id": 0, "dsp_arch": "v24", "pd_session": "signed",
               "cores": [{"core_id": 0, "perf_profile": "high_performance", "ktu_timeout_us": 3000}]}],
  "context": {"weight_sharing_enabled": true},
  "memory": {"mem_type": "shared_buffer"}})";

const char* const kSharedBufferOnly = R"({"memory": {"mem_type": "shared_buffer"}})";

// The journal with power config ids other than 0 (the remote-call layer's
// default vote) written as N: they count up across the process.
std::string withoutPowerConfigIds(const std::string& journal) {
  return std::regex_replace(journal, std::regex("id=[1-9][0-9]*"), "id=N");
}

// The high_performance votes as the backend receives them.
const std::string kVote = "perf setPowerConfig id=N option=1 id=N ";
const std::string kVoteUp = kVote +
                            "dcvsEnable=1:0 powerMode=16 sleepLatency=1:100 sleepDisable=0:0 "
                            "bus=1:0x80,0x80,0x80 core=1:0x80,0x80,0x80 -> status=0\n";
const std::string kRelease = kVote +
                             "dcvsEnable=1:1 powerMode=4 sleepLatency=1:2000 sleepDisable=0:0 "
                             "bus=1:0x30,0x40,0x40 core=1:0x30,0x40,0x40 -> status=0\n";
const std::string kReleaseToMinimum = kVote +
                                      "dcvsEnable=1:1 powerMode=4 sleepLatency=1:2000 sleepDisable=0:0 "
                                      "bus=1:0x20,0x20,0x20 core=1:0x20,0x20,0x20 -> status=0\n";
const std::string kDcvsOff = kVote +
                             "dcvsEnable=1:0 powerMode=1 sleepLatency=0:0 sleepDisable=0:0 "
                             "bus=0:0x0,0x0,0x0 core=0:0x0,0x0,0x0 -> status=0\n";
const std::string kDcvsOn = kVote +
                            "dcvsEnable=1:1 powerMode=1 sleepLatency=0:0 sleepDisable=0:0 "
                            "bus=0:0x0,0x0,0x0 core=0:0x0,0x0,0x0 -> status=0\n";
// What a start and a done event of graph initialisation send.
const std::string kInitStart = kVoteUp + kDcvsOff;
const std::string kInitDone = kRelease + kDcvsOn;

TEST_F(NetRunMoxTest, HooksConfigsAndSharedBuffersEndToEnd) {
  std::string err;
  ASSERT_EQ(run(UME_SHARED_BUFFER_MODEL, kConfig, &err), 0) << err << moxJournal();
  const std::string journal = withoutPowerConfigIds(moxJournal());
  // Everything up to the executes happens on the runner's thread, in this
  // order: each hook's event is voted before the hook returns.
  const std::string setUp =
      // afterCreateDevice binds the driver to device 0; on architecture 24
      // the remote-call layer's default vote is cancelled first.
      "deviceCreate [custom 02000000 00000000 01000000] [custom 01000000 00000000 18000000]\n"
      "perf destroyPowerConfigId id=0 -> status=0\n"
      "perf createPowerConfigId device=0 core=0 -> status=0 id=N\n"
      "perf setMemoryConfig device=0 core=0 option=1 value=0x2000000 -> status=0\n"
      "perf setPowerConfig id=N option=4 ktuTimeoutUs=3000 -> status=0\n" +
      kInitStart + kInitDone +  // around the op packages
      kInitStart +
      // Context: weight sharing.
      "contextCreate device=yes [custom 01000000 00000000 01000000 00000000 00000000 00000000]\n" + kInitDone +
      kInitStart +
      // Graph: fp16 relaxed, O 3.0, lvrm 8 MB, kwix 2.0, two zpu threads.
      "graphCreate sizes [custom 02000000 00000000 01000000 00000000] [custom 01000000 00000000 03000000 00004040] "
      "[custom 03000000 00000000 08000000 00000000] [custom 01000000 00000000 04000000 00000040] "
      "[custom 06000000 00000000 02000000 00000000]\n" +
      kInitDone +
      // Inputs, then outputs: 6 and 10 bytes back to back in a 16-byte block.
      "memRegister rank=1 dims=3 dataType=0x16 memType=2 bufferType=1 size=16 offset=0 fd=known -> handle=1\n"
      "memRegister rank=2 dims=2x5 dataType=0x108 memType=2 bufferType=1 size=16 offset=6 fd=known -> handle=2\n"
      "memRegister rank=1 dims=3 dataType=0x16 memType=2 bufferType=1 size=16 offset=0 fd=known -> handle=3\n"
      "memRegister rank=2 dims=2x5 dataType=0x108 memType=2 bufferType=1 size=16 offset=6 fd=known -> handle=4\n" +
      kInitStart + "graphFinalize sizes\n" + kInitDone;
  const size_t setUpAt = journal.find("deviceCreate");
  ASSERT_NE(setUpAt, std::string::npos) << journal;
  EXPECT_EQ(journal.substr(setUpAt, setUp.size()), setUp);
  // The execute events are voted by the driver's own thread, whenever it
  // runs; a vote still pending is taken along by the next event of the
  // runner's thread.
  const std::string execute = "graphExecute sizes inputs=mem:1@0,mem:2@6 outputs=mem:3@0,mem:4@6\n";
  EXPECT_EQ(occurrences(journal, execute), 2u) << journal;
  EXPECT_TRUE(inOrder(journal, {setUp, execute, execute, "memDeregister handle=1\n", "memDeregister handle=2\n",
                                "memDeregister handle=3\n", "memDeregister handle=4\n"}));
  const std::string tearDown = kVoteUp + kDcvsOff + "contextFree\n" + kReleaseToMinimum + kDcvsOn +
                               "perf destroyPowerConfigId id=N -> status=0\n"
                               "deviceFree\n"
                               "backendFree\n";
  ASSERT_GE(journal.size(), tearDown.size());
  EXPECT_EQ(journal.substr(journal.size() - tearDown.size()), tearDown);
  // The thread count goes out once, with the graph's create; the executes
  // hand out nothing.
  EXPECT_EQ(occurrences(journal, "[custom 06000000"), 1u) << journal;
  EXPECT_EQ(occurrences(journal, "graphSetConfig"), 0u) << journal;
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u);

  // The backend copies the first input into each output, through the
  // shared slices: the 10-byte output starts with the 6 bytes of "six".
  for (int inference = 0; inference < 2; ++inference) {
    SCOPED_TRACE(inference);
    std::vector<uint8_t> ten(m_six[inference], m_six[inference] + 6);
    ten.resize(10, 0);
    EXPECT_EQ(output(inference, "six_out"), std::vector<uint8_t>(m_six[inference], m_six[inference] + 6));
    EXPECT_EQ(output(inference, "ten_out"), ten);
  }

  // The stub and the extension took their blocks from one RPC library, and
  // gave them all back.
  EXPECT_EQ(modulesNamed("libzdsprpc.so"), 1);
  const SharedBlocks blocks = sharedBlocks();
  EXPECT_EQ(blocks.allocated, (std::multiset<uint32_t>{16, 16, kStubBlockBytes}));
  EXPECT_EQ(blocks.freed, blocks.allocated);
}

// The second input's registration fails: the first is deregistered and its
// block given back before the run ends, and the teardown still runs.
TEST_F(NetRunMoxTest, AFailedRegistrationRollsBackThePlacement) {
  ASSERT_EQ(UmeMox_failCall("memRegister", 1002, 1), 0);
  std::string err;
  EXPECT_NE(run(UME_SHARED_BUFFER_MODEL, kSharedBufferOnly, &err), 0);
  EXPECT_NE(err.find("the backend extension could not place the inputs of graph 'sizes'"), std::string::npos) << err;
  const std::string journal = moxJournal();
  EXPECT_TRUE(inOrder(
      journal,
      {
          "memRegister rank=1 dims=3 dataType=0x16 memType=2 bufferType=1 size=16 offset=0 fd=known -> handle=1\n",
          "memRegister -> status=1002 (asked for)\n",
          "memDeregister handle=1\n",
          "contextFree\n",
          "backendFree\n",
      }));
  EXPECT_EQ(occurrences(journal, "graphFinalize"), 0u) << journal;
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u);
  const SharedBlocks blocks = sharedBlocks();
  EXPECT_EQ(blocks.allocated, (std::multiset<uint32_t>{16, kStubBlockBytes}));
  EXPECT_EQ(blocks.freed, blocks.allocated);
}

// A tensor of more bytes than 32 bits count is refused before any block is
// taken for it, and before the runner reads an input or sizes an output.
TEST_F(NetRunMoxTest, ATensorTooLargeToPlaceIsRefusedBeforeAnyBlockIsTaken) {
  const std::string list = m_dir.writeText("huge.txt", m_dir.path("six0.raw") + "\n");
  std::string err;
  // The extension's messages go to the process's standard error.
  ::testing::internal::CaptureStderr();
  const int status = run(UME_OVERSIZED_MODEL, kSharedBufferOnly, list, &err);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("the backend extension could not place the inputs of graph 'sizes'"), std::string::npos) << err;
  EXPECT_NE(log.find("Error in getting the data size for tensor with index = 0"), std::string::npos) << log;
  const std::string journal = moxJournal();
  EXPECT_EQ(occurrences(journal, "memRegister"), 0u) << journal;
  EXPECT_TRUE(inOrder(journal, {"graphCreate sizes\n", "contextFree\n", "backendFree\n"}));
  const SharedBlocks blocks = sharedBlocks();
  EXPECT_EQ(blocks.allocated, std::multiset<uint32_t>{kStubBlockBytes});
  EXPECT_EQ(blocks.freed, blocks.allocated);
}

}  // namespace
}  // namespace ume::tools::netrun
