// The accelerator transport under concurrent use: calls overlap, a teardown
// waits for the calls in flight and refuses a second one, and destroying a
// transport waits for its calls too. Meant for ThreadSanitizer (label
// "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MOX/src/DspTransport.hpp"
#include "MOX/src/LiveTransports.hpp"
#include "TransportHarness.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace ume::moxstub::test {
namespace {

constexpr uint32_t kConfigScalars = 0x02020200, kTeardownScalars = 0x03000100, kRunScalars = 0x04040300;

// Whether the thread tid sleeps in the kernel (state 'S'), as a thread does
// that waits on a condition variable.
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

using DspTransportThreadsTest = SimulatorTest;

TEST_F(DspTransportThreadsTest, TeardownWaitsForTheCallInFlightAndRefusesASecondOne) {
  const DspTransportSettings settings = signedSettings();
  std::unique_ptr<IDspTransport> transport(createDspTransportInstance(&settings));
  ASSERT_NE(transport, nullptr);
  ASSERT_EQ(runOnce(*transport), 0u);

  HeldRun held(*transport);
  std::atomic<uint32_t> teardownResult{~0u};
  std::thread tearer([&] { teardownResult = transport->teardown(); });
  // Once the teardown has begun, every new operation is refused.
  uint64_t handle = 0;
  while (transport->getHandle(&handle) != kTransportTearingDown) std::this_thread::yield();
  EXPECT_EQ(transport->teardown(), kTransportTearingDown);
  EXPECT_EQ(runOnce(*transport), kTransportTearingDown);
  EXPECT_TRUE(callsOf(DSPSIM_CALL_HANDLE_CLOSE).empty()) << "closed while a call was in flight";

  EXPECT_EQ(held.finish(), 0u);
  tearer.join();
  EXPECT_EQ(teardownResult, 0u);
  // The held run returned before the skeleton was told to tear down.
  EXPECT_EQ(invokedScalars(), (std::vector<uint32_t>{kConfigScalars, kRunScalars, kRunScalars, kTeardownScalars}));
  EXPECT_TRUE(liveTransportsSnapshot().empty());
}

TEST_F(DspTransportThreadsTest, ManyCallersAgainstRepeatedTeardowns) {
  const DspTransportSettings settings = signedSettings();
  std::unique_ptr<IDspTransport> transport(createDspTransportInstance(&settings));
  ASSERT_NE(transport, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        const uint32_t result = runOnce(*transport);
        if (result != kTransportOk && result != kTransportTearingDown) ++unexpected;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    const uint32_t result = transport->teardown();
    EXPECT_TRUE(result == kTransportOk || result == kTransportTearingDown) << result;
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(transport->teardown(), kTransportOk);
  EXPECT_EQ(unexpected, 0);
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), callsOf(DSPSIM_CALL_HANDLE_CLOSE).size());
  for (const DspSim_Call_t& call : callsOf(DSPSIM_CALL_HANDLE_INVOKE)) EXPECT_EQ(call.result, 0);
}

// Destroying a transport while another thread's call is in flight waits for
// that call; the call then returns into a live object.
TEST_F(DspTransportThreadsTest, DestructorWaitsForTheCallInFlight) {
  const DspTransportSettings settings = signedSettings();
  IDspTransport* transport = createDspTransportInstance(&settings);
  ASSERT_NE(transport, nullptr);
  ASSERT_EQ(runOnce(*transport), 0u);

  HeldRun held(*transport);
  std::atomic<pid_t> destroyerId{0};
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    destroyerId = static_cast<pid_t>(syscall(SYS_gettid));
    delete transport;
    destroyed = true;
  });
  // The destroyer either waits for the call (it sleeps) or, were it not to
  // wait, finishes and frees the object under the held call.
  while (destroyerId == 0 || (!destroyed && !sleeping(destroyerId))) std::this_thread::yield();
  EXPECT_FALSE(destroyed) << "the transport was destroyed with a call in flight";

  EXPECT_EQ(held.finish(), 0u);
  destroyer.join();
  EXPECT_EQ(invokedScalars(), (std::vector<uint32_t>{kConfigScalars, kRunScalars, kRunScalars, kTeardownScalars}));
  const std::vector<DspSim_Call_t> calls = journal();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().kind, DSPSIM_CALL_HANDLE_CLOSE) << "closed only after the teardown method";
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_CLOSE).size(), 1u);
}

}  // namespace
}  // namespace ume::moxstub::test
