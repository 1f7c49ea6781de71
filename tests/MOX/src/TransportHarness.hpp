// What the transport and clean-up tests share: a settings record for the
// simulated accelerator skeleton, captured log lines and the simulator's
// call journal.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "MOX/src/DspTransportInterface.hpp"
#include "Platform/DspSimControl/DspSimControl.h"

namespace ume::moxstub::test {

// The simulated skeleton, found by bare name in the simulator's library
// directory.
inline const char* kSkeletonUri = "file:///libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";
// A library the simulator cannot find: the open answers XRPC_ENOLIB.
inline const char* kMissingUri = "file:///libUmeMissingSkel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";

inline DspTransportSettings signedSettings(const std::string& uri = kSkeletonUri) {
  DspTransportSettings settings;
  settings.uri = uri;
  settings.signedPd = 1;
  return settings;
}

// Every line the stub logged since the last clear, formatted.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  static std::vector<std::string> lines();
  static void clear();
  // Whether a line equal to text was logged.
  static bool has(const std::string& text);
};

// The simulator starts fresh and recording, and the stub's log is captured;
// a held call is let go at the end.
class SimulatorTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  LogCapture log;
};

// One "transport_run" of four input and four output bytes.
uint32_t runOnce(IDspTransport& transport);

// A run of transport on a thread of its own, held inside the simulator
// before it reaches the skeleton until finish().
class HeldRun {
public:
  explicit HeldRun(IDspTransport& transport);
  ~HeldRun();
  // Lets the run go on and returns its result.
  uint32_t finish();

private:
  std::atomic<uint32_t> result_{~0u};
  std::thread thread_;
};

std::vector<DspSim_Call_t> journal();
// The journal's entries of one kind, and of invokes the scalars words.
std::vector<DspSim_Call_t> callsOf(DspSim_CallKind_t kind);
std::vector<uint32_t> invokedScalars();
void addCallFault(DspSim_CallKind_t kind, uint32_t method, int32_t status, uint32_t times,
                  DspSim_CallFaultAction_t action = DSPSIM_CALL_STATUS);

}  // namespace ume::moxstub::test
