/*
 * Routes the RPC stub's log into a shared, mutex-guarded list of formatted lines, and gives the
 * simulator tests a fixture, a held run and readers for the call journal. LogCapture installs the
 * log getters when constructed and removes them when destroyed, and its static readers copy or
 * clear the shared list under the lock. HeldRun arms a pause on the run method before starting the
 * run on its own thread, so the run stops inside the simulator until finish() releases it and
 * joins.
 */
#include "TransportHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "common/rpcstub/StubLog.hpp"

namespace ume::moxstub::test {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

// vsnprintf cuts any line longer than 1023 characters, and the level and the 64-bit argument are
// ignored.
void capture(const char* format, UmeLog_Level_t, uint64_t, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(text);
}
UmeLog_Callback_t callback() { return &capture; }
uint32_t level() { return 3; }

}  // namespace

LogCapture::LogCapture() {
  clear();
  rpcstub::setLogGetters(&callback, &level);
}

LogCapture::~LogCapture() { rpcstub::setLogGetters(nullptr, nullptr); }

std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

// Only an exact, whole-line match counts, not a substring.
bool LogCapture::has(const std::string& text) {
  const std::vector<std::string> all = lines();
  return std::find(all.begin(), all.end(), text) != all.end();
}

void SimulatorTest::SetUp() {
  DspSim_reset();
  // The cases read the request log and the RPC library's journal.
  DspSim_setRecording(1);
}

void SimulatorTest::TearDown() {
  DspSim_releasePause();
  DspSim_reset();
  DspSim_setRecording(0);
}

// The status slot is never read; the return value is the transport's own answer.
uint32_t runOnce(IDspTransport& transport) {
  char inputs[4] = {'a', 'b', 'c', 'd'};
  char outputs[4] = {};
  int32_t res = -7;
  return transport.run(inputs, sizeof(inputs), nullptr, 0, outputs, sizeof(outputs), &res, nullptr);
}

namespace {
constexpr uint32_t kRunMethod = 4;
constexpr uint32_t kPauseTimeoutMs = 30000;
}  // namespace

// The pause is armed before the thread starts, so the run cannot slip past it. A failed wait is
// only an EXPECT, so the destructor still releases and joins. The transport must outlive this
// object.
HeldRun::HeldRun(IDspTransport& transport) {
  DspSim_armPause(DSPSIM_MATCH_METHOD, kRunMethod);
  thread_ = std::thread([this, &transport] { result_ = runOnce(transport); });
  EXPECT_EQ(DspSim_waitUntilPaused(kPauseTimeoutMs), 0) << "the run was not held";
}

HeldRun::~HeldRun() { finish(); }

uint32_t HeldRun::finish() {
  // After the join, later calls only return the stored result, which stays ~0u if the thread never
  // wrote it.
  if (thread_.joinable()) {
    DspSim_releasePause();
    thread_.join();
  }
  return result_;
}

std::vector<DspSim_Call_t> journal() {
  // The count is taken once here, so entries recorded after this point are not read.
  std::vector<DspSim_Call_t> calls(DspSim_getCallCount());
  for (uint32_t i = 0; i < calls.size(); ++i) EXPECT_EQ(DspSim_getCall(i, &calls[i]), 0);
  return calls;
}

std::vector<DspSim_Call_t> callsOf(DspSim_CallKind_t kind) {
  std::vector<DspSim_Call_t> calls;
  for (const DspSim_Call_t& call : journal()) {
    if (call.kind == kind) calls.push_back(call);
  }
  return calls;
}

std::vector<uint32_t> invokedScalars() {
  std::vector<uint32_t> words;
  for (const DspSim_Call_t& call : callsOf(DSPSIM_CALL_HANDLE_INVOKE)) words.push_back(call.words[0]);
  return words;
}

void addCallFault(DspSim_CallKind_t kind, uint32_t method, int32_t status, uint32_t times,
                  DspSim_CallFaultAction_t action) {
  const DspSim_CallFault_t fault{kind, method, action, status, times};
  ASSERT_EQ(DspSim_addCallFault(&fault), 0);
}

}  // namespace ume::moxstub::test
