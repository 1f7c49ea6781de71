// ume-net-run with a backend extension: the order in which it calls the
// extension and the backend, the configs it passes on, and the ways an
// extension can fail a run. The journal backend journals the API calls, the
// recording extension its own calls, into one journal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "Platform/NetRun/NetRun.hpp"
#include "support/TempDirectory.hpp"

namespace ume::tools::netrun {
namespace {

using test::TempDirectory;

// The exit status of netRunMain and everything it wrote to its error stream; what it writes to
// standard output is not kept.
struct RunResult {
  int status;
  std::string err;
};

// Each case runs netRunMain in-process against the journal backend, so backend calls and extension
// calls land in the one journal that journal() takes.
class NetRunExtensionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Loaded here first, so the runner's load shares this instance.
    m_backend = dlopen(UME_JOURNAL_BACKEND, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_backend, nullptr) << dlerror();
    m_take = reinterpret_cast<void (*)(char*, size_t)>(dlsym(m_backend, "UmeJournal_take"));
    ASSERT_NE(m_take, nullptr);
    // Takes and drops whatever the journal already holds, so each case's expected strings begin at
    // its own first run; the later cases compare whole journals after several runs, which relies
    // on each take emptying it.
    journal();
    // Six floats of 1.0 make a 24-byte input; the list names that file on two lines, so every
    // successful run executes the graph twice.
    const std::vector<float> input(6, 1.0f);
    const std::string file = m_dir.write("in.raw", input.data(), input.size() * sizeof(float));
    m_list = m_dir.writeText("inputs.txt", file + "\n" + file + "\n");
  }
  // Closes only the handle SetUp opened; a failed dlopen leaves it null and nothing is closed.
  void TearDown() override {
    if (m_backend != nullptr) dlclose(m_backend);
  }

  // The 65536-byte buffer starts zeroed, so the returned string ends at the first NUL byte the
  // take leaves in it.
  std::string journal() const {
    std::vector<char> text(1 << 16);
    m_take(text.data(), text.size());
    return text.data();
  }

  // An empty extension or config leaves that option out, so run("", "") is a run with no extension
  // at all; extra options go last, after the fixed backend, model, input list, output directory
  // and op package "/x/pkg.so:Prov".
  RunResult run(const std::string& extension, const std::string& config, std::vector<std::string> extra = {}) {
    // clang-format off
    std::vector<std::string> args = {"ume-net-run",
        "--backend", UME_JOURNAL_BACKEND, "--model", UME_TINY_MODEL, "--input_list", m_list,
        "--output_dir", m_dir.path("out"), "--op_packages", "/x/pkg.so:Prov"};
    // clang-format on
    if (!extension.empty()) args.insert(args.end(), {"--backend_extension", extension});
    // Each run rewrites the same extension.json, so a later run in one case sees only its own
    // config.
    if (!config.empty()) args.insert(args.end(), {"--config_file", m_dir.writeText("extension.json", config)});
    args.insert(args.end(), extra.begin(), extra.end());
    // argv points into the strings of args, which must outlive the netRunMain call below.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = netRunMain(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, err.str()};
  }

  TempDirectory m_dir;
  std::string m_list;
  void* m_backend = nullptr;
  void (*m_take)(char*, size_t) = nullptr;
};

// The frees run in reverse order of creation, each between its before and after hooks, and the
// extension is destroyed last; a failing hook earlier in the run still ends with this tail.
const char* const kTeardown =
    "hook beforeContextFree\n"
    "api contextFree\n"
    "hook afterContextFree\n"
    "hook beforeFreeDevice\n"
    "api deviceFree\n"
    "hook afterFreeDevice\n"
    "hook beforeBackendTerminate\n"
    "api backendFree\n"
    "hook afterBackendTerminate\n"
    "ext destroyed\n";

// The extension's own calls come first: the perf profile 5 is the code of "burst", which the first
// case passes. Each API step then sits between its two hooks, and a bracketed part such as [0:b1]
// is a config the extension handed to that call.
const char* const kSetUpToCompose =
    "ext setupLogging 2\n"
    "ext initialize\n"
    "ext loadConfig\n"
    "ext setPerfProfile 5\n"
    "hook beforeBackendInitialize\n"
    "api backendCreate [0:b1]\n"
    "hook afterBackendInitialize\n"
    "hook beforeCreateDevice\n"
    "api deviceCreate [0:d1]\n"
    "hook afterCreateDevice\n"
    "hook beforeRegisterOpPackages\n"
    "api backendRegisterOpPackage /x/pkg.so\n"
    "hook afterRegisterOpPackages\n"
    "hook beforeContextCreate\n"
    "api contextCreate device 13 [0:c1]\n"
    "hook afterContextCreate\n"
    "hook beforeComposeGraphs\n"
    "api graphCreate tiny [0:61]\n"
    "hook afterComposeGraphs\n";

// Finalize appears once; the execute block appears twice, once per line of the input list.
TEST_F(NetRunExtensionTest, HooksSurroundEveryStepAndTheirConfigsReachTheApi) {
  const RunResult r = run(UME_RECORDING_EXTENSION, "{}", {"--perf_profile", "burst"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string execute =
      "hook beforeGraphExecute\n"
      "api graphSetConfig [0:e1]\n"
      "api graphExecute\n"
      "hook afterGraphExecute\n";
  const std::string expected = std::string(kSetUpToCompose) +
                               "hook beforeGraphFinalize\n"
                               "api graphFinalize\n"
                               "hook afterGraphFinalize\n" +
                               execute + execute + kTeardown;
  EXPECT_EQ(journal(), expected);
}

TEST_F(NetRunExtensionTest, TheExtensionsProfileLevelGoesToTheBackend) {
  const RunResult r = run(UME_RECORDING_EXTENSION, R"({"profiling_level": 7001})");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = journal();
  const size_t context = log.find("hook afterContextCreate\n");
  // find gives the start of the match, so equality with the end of the after-hook line means
  // profileCreate follows it with nothing in between.
  EXPECT_EQ(log.find("api profileCreate level 7001\n"), context + std::strlen("hook afterContextCreate\n")) << log;
  EXPECT_NE(log.find("api contextFree\nhook afterContextFree\napi profileFree\nhook beforeFreeDevice\n"),
            std::string::npos)
      << log;
}

TEST_F(NetRunExtensionTest, AFailingHookEndsTheRunAndTheTeardownStillRuns) {
  RunResult r = run(UME_RECORDING_EXTENSION, R"({"fail": "afterComposeGraphs"})", {"--perf_profile", "burst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ume-net-run: error: the backend extension's afterComposeGraphs hook failed"), std::string::npos)
      << r.err;
  // A failed after-hook on compose skips finalize and both executes, so the journal is exactly the
  // setup followed by the teardown.
  EXPECT_EQ(journal(), std::string(kSetUpToCompose) + kTeardown);

  // A refused before-hook keeps its step from running.
  r = run(UME_RECORDING_EXTENSION, R"({"fail": "beforeBackendInitialize"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the backend extension's beforeBackendInitialize hook failed"), std::string::npos) << r.err;
  // Without --perf_profile the extension gets 2, the default code; since the backend was never
  // created, no API call or teardown hook follows, only the extension's destruction.
  EXPECT_EQ(journal(),
            "ext setupLogging 2\next initialize\next loadConfig\next setPerfProfile 2\n"
            "hook beforeBackendInitialize\next destroyed\n");

  // A teardown hook's failure is reported; the frees go on.
  r = run(UME_RECORDING_EXTENSION, R"({"fail": "beforeContextFree"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the backend extension's beforeContextFree hook failed"), std::string::npos) << r.err;
  const std::string log = journal();
  // Only a search, since the journal also holds the whole setup before the teardown.
  EXPECT_NE(log.find(kTeardown), std::string::npos) << log;
}

// Every case must fail with status 1 and its own message before any "api " line reaches the
// journal.
TEST_F(NetRunExtensionTest, AnExtensionThatCannotStartEndsTheRunBeforeTheBackendIsCreated) {
  struct Case {
    const char* label;
    std::string extension;
    std::string config;
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
      {"a wrong type in its configuration", UME_RECORDING_EXTENSION, R"({"fail": 5})",
       "the backend extension could not load the config file"},
      {"an unreadable configuration", UME_RECORDING_EXTENSION, "{\"fail\": ",
       "the backend extension could not load the config file"},
      {"not an extension", UME_JOURNAL_BACKEND, "",
       "is not a backend extension: it does not export createBackendInterface"},
      {"no library", m_dir.path("none.so"), "", "cannot load "},
      {"an extension for another backend", UME_DSP_EXTENSION, "",
       "the backend extension cannot work with this backend"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const RunResult r = run(c.extension, c.config);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
    // Taking the journal here also empties it, so each case of the loop is checked on its own
    // calls.
    EXPECT_EQ(journal().find("api "), std::string::npos) << c.label;
  }
}

TEST_F(NetRunExtensionTest, WithoutAnExtensionTheApiGetsNoConfigs) {
  const RunResult r = run("", "");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = journal();
  // rfind at position 0 is a prefix test: the journal must begin with these three calls, none
  // carrying a bracketed config.
  EXPECT_EQ(log.rfind("api backendCreate\napi deviceCreate\napi backendRegisterOpPackage /x/pkg.so\n", 0), 0u) << log;
  EXPECT_NE(log.find("api graphCreate tiny\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("graphSetConfig"), std::string::npos) << log;
}

}  // namespace
}  // namespace ume::tools::netrun
