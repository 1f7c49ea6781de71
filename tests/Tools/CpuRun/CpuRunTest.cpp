// ume-cpu-run as a user runs it, on a provider whose table may leave an
// entry the tool calls null: the tool names what is missing and exits 1
// instead of calling through it.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and error
};

// Runs ume-cpu-run on the test provider with UME_TEST_NULL_ENTRY set to
// `nullEntry` (empty: unset).
ToolRun runCpuRun(const std::string& nullEntry) {
  std::string command;
  if (!nullEntry.empty()) command = "UME_TEST_NULL_ENTRY=" + nullEntry + " ";
  command += "'" + std::string(UME_CPU_RUN) + "' '" + UME_INCOMPLETE_PROVIDER + "' 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(CpuRunTest, ACompleteTableIsDriven) {
  const ToolRun run = runCpuRun("");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("provider 0: INCOMPLETE_TEST"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("backend, context and graph created"), std::string::npos) << run.output;
}

TEST(CpuRunTest, AMissingEntryIsReportedAndNothingIsCalled) {
  for (const char* entry : {"backendCreate", "backendGetSupportedOperations", "contextCreate", "graphCreate",
                            "backendFree", "errorGetMessage"}) {
    const ToolRun run = runCpuRun(entry);
    EXPECT_EQ(run.exitCode, 1) << entry << ":\n" << run.output;
    EXPECT_NE(run.output.find(std::string("provider 0 (INCOMPLETE_TEST): interface entry ") + entry + " is missing"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("backend, context and graph created"), std::string::npos) << run.output;
  }
}

TEST(CpuRunTest, ANullProviderRecordIsReported) {
  const ToolRun run = runCpuRun("record");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("provider 0 of "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" has no record"), std::string::npos) << run.output;
}

}  // namespace
