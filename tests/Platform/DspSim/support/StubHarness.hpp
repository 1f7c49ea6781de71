// Loads the DSP stub as the DSP backend does (by path, exports by name) and
// opens a transport to the skeleton, with the simulator reset (and recording)
// around a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/DspSim/support/FlatDataWriter.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/DspSkel/DspSkelStatus.h"
#include "Platform/DspStub/DspStubExports.hpp"

namespace ume::dspsim::test {

std::string libraryPath(const char* fileName);  // inside the build's library directory
std::string skeletonUri(const std::string& library);

struct StubLibrary {
  StubLibrary();
  ~StubLibrary();
  void* handle = nullptr;
  decltype(&stubLoadTransportFuncs) loadTransportFuncs = nullptr;
  decltype(&stubLoadMemAllocFuncs) loadMemAllocFuncs = nullptr;
  decltype(&setRemoteRpcControl) remoteRpcControl = nullptr;
  decltype(&setLogFunctions) logFunctions = nullptr;
  TransportFuncs transport{};
};

struct Reply {
  uint32_t result = 0;
  uint32_t status = 0x7FFFFFFF;
};

class StubHarness : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A transport to the skeleton by its absolute path (the alternate form).
  std::unique_ptr<IDspTransport> openTransport(uint32_t signedPd = 1);
  Reply run(const Bytes& input, Bytes* inout = nullptr, Bytes* output = nullptr);
  // Backend init in scripted mode; every test that sends graphs starts here.
  void initBackend();
  // The log entry of the last request, and the skeleton's message for it.
  DspSim_LogEntry_t lastRequest(std::string* message = nullptr) const;

  StubLibrary stub;
  std::unique_ptr<IDspTransport> transport;
};

// A one-op graph: input tensor 1 (app-write) -> op "copy" -> output tensor 2 (app-read), f32 [1, 4].
GraphSpec copyGraph(const std::string& name, uint32_t contextId = 1);

}  // namespace ume::dspsim::test
