/*
 * Loads the stub library by path, looks up its exports by name and fills the stub's transport
 * function table. Each test resets the simulator, turns request recording on and opens a transport
 * to the skeleton. run passes the test's buffers to that transport, and lastRequest scans the
 * recording from the newest entry back to find what reached the simulator. TearDown closes the
 * transport before resetting the simulator.
 */
#include "Platform/DspSim/support/StubHarness.hpp"

#include <dlfcn.h>

namespace ume::dspsim::test {

// The directory comes from the build-time macro UME_DSPSIM_LIBRARY_DIR.
std::string libraryPath(const char* fileName) { return std::string(UME_DSPSIM_LIBRARY_DIR) + "/" + fileName; }

std::string skeletonUri(const std::string& library) {
  return "file:///" + library + "?ume_skel_handle_invoke&_modver=1.0&_dom=zdsp";
}

StubLibrary::StubLibrary() {
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
  // mid-test. On failure the other pointers stay null.
  handle = dlopen(libraryPath("libUmeDspV22Stub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return;
  loadTransportFuncs = reinterpret_cast<decltype(loadTransportFuncs)>(dlsym(handle, "stubLoadTransportFuncs"));
  loadMemAllocFuncs = reinterpret_cast<decltype(loadMemAllocFuncs)>(dlsym(handle, "stubLoadMemAllocFuncs"));
  remoteRpcControl = reinterpret_cast<decltype(remoteRpcControl)>(dlsym(handle, "setRemoteRpcControl"));
  logFunctions = reinterpret_cast<decltype(logFunctions)>(dlsym(handle, "setLogFunctions"));
  // The transport table is filled only when its loader export was found; otherwise createInstance
  // stays null and SetUp fails.
  if (loadTransportFuncs != nullptr) loadTransportFuncs(&transport);
}

StubLibrary::~StubLibrary() {
  // The log functions are cleared before the library is unloaded.
  if (logFunctions != nullptr) logFunctions(nullptr, nullptr);
  if (handle != nullptr) dlclose(handle);
}

void StubHarness::SetUp() {
  DspSim_reset();
  // The cases read what reached the simulator from the request log.
  DspSim_setRecording(1);
  ASSERT_NE(stub.handle, nullptr) << dlerror();
  ASSERT_NE(stub.transport.createInstance, nullptr);
  DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
  transport = openTransport();
  ASSERT_NE(transport, nullptr);
}

void StubHarness::TearDown() {
  // The transport is destroyed first, so anything it sends on closing reaches the simulator before
  // the reset.
  transport.reset();
  DspSim_reset();
  DspSim_setRecording(0);
}

std::unique_ptr<IDspTransport> StubHarness::openTransport(uint32_t signedPd) {
  DspTransportSettings settings;
  settings.uri = skeletonUri("libUmeDspV22Skel.so");
  // The alternate URI names the skeleton by its absolute path in the build directory.
  settings.alternateUri = skeletonUri(libraryPath("libUmeDspV22Skel.so"));
  settings.signedPd = signedPd;
  return std::unique_ptr<IDspTransport>(stub.transport.createInstance(&settings));
}

Reply StubHarness::run(const Bytes& input, Bytes* inout, Bytes* output) {
  Reply reply;
  // A null inout or output buffer is passed as a null pointer with size 0; status keeps its
  // 0x7FFFFFFF default unless the transport writes it.
  reply.result = transport->run(input.data(), static_cast<uint32_t>(input.size()), inout ? inout->data() : nullptr,
                                inout ? static_cast<uint32_t>(inout->size()) : 0, output ? output->data() : nullptr,
                                output ? static_cast<uint32_t>(output->size()) : 0, &reply.status, nullptr);
  return reply;
}

void StubHarness::initBackend() {
  // Options 0 and 0, pdSession 1, dspArch 24; both the call result and the skeleton status must be
  // 0.
  const Reply reply = run(backendInitRecord(0, 0, 1, 24));
  ASSERT_EQ(reply.result, 0u);
  ASSERT_EQ(reply.status, 0u);
}

DspSim_LogEntry_t StubHarness::lastRequest(std::string* message) const {
  DspSim_LogEntry_t entry{};
  // The loop counts down from the newest entry, so the first request it finds is the most recent.
  for (uint32_t i = DspSim_getLogCount(); i-- > 0;) {
    DspSim_getLogEntry(i, &entry);
    if (entry.kind != DSPSIM_LOG_REQUEST) continue;
    if (message != nullptr) {
      char text[512];
      DspSim_getLogText(i, text, sizeof(text));
      *message = text;
    }
    return entry;
  }
  // The case fails, but a zeroed entry is still returned.
  ADD_FAILURE() << "no request logged";
  return entry;
}

GraphSpec copyGraph(const std::string& name, uint32_t contextId) {
  GraphSpec graph;
  graph.name = name;
  graph.contextId = contextId;
  // Aggregate order is id, type, dataType, dims: tensor 1 is type 2 and tensor 2 is type 1, both
  // f32 [1, 4].
  graph.tensors = {TensorSpec{1, 2, 0x232, {1, 4}}, TensorSpec{2, 1, 0x232, {1, 4}}};
  graph.ops = {OpSpec{0, "copy", "Copy", "test.pkg", {1}, {2}, {}}};
  graph.inputs = {1};
  graph.outputs = {2};
  return graph;
}

}  // namespace ume::dspsim::test
