// The DSP stub: exports and tables, the lazily opened session, status
// mapping of every fault, teardown, memory functions, RPC control and logging.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DspSim/support/StubHarness.hpp"
#include "common/interfaces/DspRpc/zdsprpc.h"

namespace ume::dspsim::test {
namespace {

// Drives the stub through the harness and inspects what it did through the simulator's log: which
// sessions it opened and with what status, the tag and sizes of each request, and the log text of
// refusals. The tests cover the stub's tables of exported functions, lazy session opening,
// including the alternate-then-uri fallback and the unsigned-session switch, and how each injected
// fault maps to a transport result. They also cover a teardown that waits for a paused call, the
// memory functions before and after init, RPC control options, and logging through getters the
// backend registers. g_messages and g_level are shared by the log callback and the getter handed
// to the stub.
std::vector<std::string> g_messages;
// Read by logLevel() each time it is called, so changing it changes which messages the stub writes
// next.
uint32_t g_level = 3;

// Formats into a 1024-byte buffer, so longer messages are cut short; the level and the integer
// argument are ignored.
void captureLog(const char* format, UmeLog_Level_t, uint64_t, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  g_messages.emplace_back(text);
}
UmeLog_Callback_t logCallback() { return &captureLog; }
uint32_t logLevel() { return g_level; }

class DspStubTest : public StubHarness {
protected:
  // Walks the simulator's whole log, not just new entries, and keeps only open events. Each open's
  // text, its uri, is appended to *uris without clearing it, so callers clear the vector when they
  // need indices to line up.
  std::vector<DspSim_LogEntry_t> opens(std::vector<std::string>* uris) const {
    std::vector<DspSim_LogEntry_t> result;
    for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
      DspSim_LogEntry_t entry{};
      DspSim_getLogEntry(i, &entry);
      if (entry.kind != DSPSIM_LOG_OPEN) continue;
      char text[512];
      DspSim_getLogText(i, text, sizeof(text));
      uris->push_back(text);
      result.push_back(entry);
    }
    return result;
  }
};

TEST_F(DspStubTest, TablesAreFilledInOrder) {
  EXPECT_EQ(stub.transport.unused1, nullptr);
  EXPECT_EQ(stub.transport.unused2, nullptr);
  ASSERT_NE(stub.remoteRpcControl, nullptr);
  ASSERT_NE(stub.logFunctions, nullptr);
  // Each slot gets one pointer through a cast to its type, so the loop can check that all ten are
  // set and pairwise distinct.
  void* members[10] = {};
  stub.loadMemAllocFuncs(
      reinterpret_cast<MallocFn*>(&members[0]), reinterpret_cast<FreeFn*>(&members[1]),
      reinterpret_cast<AlignedMallocFn*>(&members[2]), reinterpret_cast<AlignedFreeFn*>(&members[3]),
      reinterpret_cast<RpcMemoryInitFn*>(&members[4]), reinterpret_cast<RpcMemoryDeinitFn*>(&members[5]),
      reinterpret_cast<RpcMemoryAllocFn*>(&members[6]), reinterpret_cast<RpcMemoryFreeFn*>(&members[7]),
      reinterpret_cast<RpcMemoryToFdFn*>(&members[8]), reinterpret_cast<RegisterBufferFn*>(&members[9]));
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(members[i], nullptr) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(members[i], members[j]) << i << " " << j;
  }
  // Positions by behaviour: init answers 2, deinit 4.
  EXPECT_EQ(reinterpret_cast<RpcMemoryInitFn>(members[4])(), 2u);
  EXPECT_EQ(reinterpret_cast<RpcMemoryDeinitFn>(members[5])(), 4u);
}

TEST_F(DspStubTest, SessionOpensLazilyAlternateFirst) {
  std::vector<std::string> uris;
  EXPECT_TRUE(opens(&uris).empty()) << "creating a transport opens nothing";
  initBackend();
  std::vector<DspSim_LogEntry_t> entries = opens(&uris);
  ASSERT_EQ(entries.size(), 1u);
  // The first open is deferred until initBackend's request and uses the library path. It also
  // opens signed: unsignedPd 0.
  EXPECT_EQ(uris[0], skeletonUri(libraryPath("libUmeDspV22Skel.so")));
  EXPECT_EQ(entries[0].unsignedPd, 0u);

  // An alternate that does not open falls back to the uri.
  DspTransportSettings settings;
  settings.uri = skeletonUri("libUmeDspV22Skel.so");
  settings.alternateUri = skeletonUri("/nowhere/libUmeDspV22Skel.so");
  // The log is not reset, so after the next open the entries are the earlier open, then the
  // alternate failing with XRPC_ENOLIB, then the uri succeeding: three in all.
  transport.reset(stub.transport.createInstance(&settings));
  uint64_t handle = 0;
  ASSERT_EQ(transport->getHandle(&handle), 0u);
  uris.clear();
  entries = opens(&uris);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(uris[1], settings.alternateUri);
  EXPECT_EQ(entries[1].rpcStatus, XRPC_ENOLIB);
  EXPECT_EQ(uris[2], settings.uri);
  EXPECT_EQ(entries[2].rpcStatus, XRPC_SUCCESS);
}

TEST_F(DspStubTest, UnsignedSessionWhenAsked) {
  // With argument 0 to openTransport the session opens with unsignedPd 1.
  transport = openTransport(0);
  initBackend();
  std::vector<std::string> uris;
  const std::vector<DspSim_LogEntry_t> entries = opens(&uris);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].unsignedPd, 1u);
  // A second session of the process finds the switch already made and goes on.
  ASSERT_EQ(transport->teardown(), 0u);
  initBackend();

  // After a reset with unsigned support switched off, the run fails with kTransportError and no
  // open is logged.
  DspSim_reset();
  DspSim_setUnsignedPdSupported(0);
  transport = openTransport(0);
  EXPECT_EQ(run(logLevelRecord(3)).result, static_cast<uint32_t>(kTransportError));
  EXPECT_TRUE(opens(&uris).empty()) << "nothing opened without unsigned support";
}

TEST_F(DspStubTest, RunReportsItsDurationAndTheSkeletonStatus) {
  initBackend();
  const Bytes record = logLevelRecord(2);
  uint32_t status = 12345;
  uint64_t micros = UINT64_MAX;
  // status and micros start at values the call must overwrite, so the checks below prove both were
  // written.
  EXPECT_EQ(transport->run(record.data(), 16, nullptr, 0, nullptr, 0, &status, &micros), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(micros, UINT64_MAX);
  const DspSim_LogEntry_t entry = lastRequest();
  EXPECT_EQ(entry.tag, 18u);
  EXPECT_EQ(entry.sizes[0], 16u);
  EXPECT_EQ(entry.transportResult, 0u);
  EXPECT_EQ(entry.skeletonStatus, 0u);
  Bytes copy(16);
  EXPECT_EQ(DspSim_getLogBytes(DspSim_getLogCount() - 1, DSPSIM_BUFFER_INPUT, copy.data(), 16), 16u);
  EXPECT_EQ(copy, record);
}

struct FaultCase {
  const char* label;
  DspSim_FaultAction_t action;
  uint32_t status;
  uint32_t result;          // of the faulty run
  uint32_t skeletonStatus;  // of the faulty run, when it answered
  uint32_t nextResult;      // of the run after it on the same session
  uint32_t teardown;
};

TEST_F(DspStubTest, EachFaultGivesItsResult) {
  const std::vector<FaultCase> cases = {
      {"crash", DSPSIM_FAULT_CRASH, 0, kTransportCrashed, 0x7FFFFFFF, kTransportCrashed, kTransportCrashed},
      {"reset", DSPSIM_FAULT_RESET, 0, kTransportReset, 0x7FFFFFFF, kTransportReset, kTransportOk},
      {"stub failure", DSPSIM_FAULT_STUB_FAILURE, 0, kTransportStubFailure, 0x7FFFFFFF, kTransportOk, kTransportOk},
      {"transport error", DSPSIM_FAULT_TRANSPORT_ERROR, 0, kTransportError, 0x7FFFFFFF, kTransportOk, kTransportOk},
      {"transport error with status", DSPSIM_FAULT_TRANSPORT_ERROR, XRPC_ECONNRESET, kTransportReset, 0x7FFFFFFF,
       kTransportOk, kTransportOk},
      {"skeleton status", DSPSIM_FAULT_SKELETON_STATUS, 77, kTransportOk, 77, kTransportOk, kTransportOk},
  };
  for (const FaultCase& c : cases) {
    // Each case needs a fresh simulator and transport, since a crash or reset leaves the old
    // session broken.
    DspSim_reset();
    DspSim_setExecuteMode(DSPSIM_EXECUTE_SCRIPTED);
    transport = openTransport();
    initBackend();
    // Matches tag 18, the log-level request, and fires once. 0x7FFFFFFF is the skeleton status the
    // log holds when the skeleton never answered.
    const DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, 18, c.action, c.status, "refused here", 1};
    ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
    const Reply faulty = run(logLevelRecord(3));
    EXPECT_EQ(faulty.result, c.result) << c.label;
    // The skeleton status is meaningful only when the transport run succeeded.
    if (c.result == kTransportOk) {
      EXPECT_EQ(faulty.status, c.skeletonStatus) << c.label;
    }
    const DspSim_LogEntry_t entry = lastRequest();
    EXPECT_EQ(entry.transportResult, c.result) << c.label;
    EXPECT_EQ(entry.skeletonStatus, c.skeletonStatus) << c.label;
    EXPECT_EQ(run(logLevelRecord(3)).result, c.nextResult) << c.label;
    EXPECT_EQ(transport->teardown(), c.teardown) << c.label;
  }
}

TEST_F(DspStubTest, RulesMatchByTagCallNumberOrAny) {
  initBackend();  // call 1
  // The rule for call 3 is added first and takes precedence there. The tag-24 rule allows two
  // firings, so it skips call 3 and fires on calls 2 and 4.
  const DspSim_FaultRule_t nth{DSPSIM_MATCH_NTH_CALL, 3, DSPSIM_FAULT_STUB_FAILURE, 0, nullptr, 0};
  const DspSim_FaultRule_t tag{DSPSIM_MATCH_TAG, 24, DSPSIM_FAULT_SKELETON_STATUS, 9, nullptr, 2};
  ASSERT_EQ(DspSim_addFaultRule(&nth), 0);
  ASSERT_EQ(DspSim_addFaultRule(&tag), 0);
  const Bytes perf = perfRecord(24, {});
  EXPECT_EQ(run(perf).status, 9u);                                            // call 2, tag rule
  EXPECT_EQ(run(perf).result, static_cast<uint32_t>(kTransportStubFailure));  // call 3, first rule wins
  EXPECT_EQ(run(perf).status, 9u);                                            // call 4, tag rule's second time
  const Reply after = run(perf);                                              // call 5: rules spent
  EXPECT_EQ(after.result, 0u);
  EXPECT_EQ(after.status, 0u);
  const DspSim_FaultRule_t any{DSPSIM_MATCH_ANY, 0, DSPSIM_FAULT_CRASH, 0, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&any), 0);
  EXPECT_EQ(run(logLevelRecord(1)).result, static_cast<uint32_t>(kTransportCrashed));
  // Match kind 9 is outside the known kinds; it is refused with -1, like a null rule.
  const DspSim_FaultRule_t bad{static_cast<DspSim_Match_t>(9), 0, DSPSIM_FAULT_CRASH, 0, nullptr, 1};
  EXPECT_EQ(DspSim_addFaultRule(&bad), -1);
  EXPECT_EQ(DspSim_addFaultRule(nullptr), -1);
}

TEST_F(DspStubTest, SkeletonStatusCarriesItsMessageWhenAsked) {
  initBackend();
  // Fire count 0 keeps the rule active for both loop iterations.
  const DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, 5, DSPSIM_FAULT_SKELETON_STATUS, 31, "graph refused by test", 0};
  ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
  for (uint32_t asked : {1u, 0u}) {
    Bytes response = finalizeResponse(asked, 0);
    const Reply reply = run(graphRecord(copyGraph("g")), &response);
    EXPECT_EQ(reply.status, 31u);
    // The message flag at offset 20 is left as the caller set it. The text at 24 is filled only
    // when the flag asks for it, but the log always holds the message.
    EXPECT_EQ(getU32(response, 20), asked) << "message flag";
    const std::string text = asked ? std::string(reinterpret_cast<const char*>(response.data() + 24)) : "";
    EXPECT_EQ(text, asked ? "graph refused by test" : "");
    std::string logged;
    lastRequest(&logged);
    EXPECT_EQ(logged, "graph refused by test");
  }
}

TEST_F(DspStubTest, TeardownWaitsForCallsInFlight) {
  initBackend();
  // The next log-level request will stop inside the simulator until releasePause.
  DspSim_armPause(DSPSIM_MATCH_TAG, 18);
  std::atomic<uint32_t> heldResult{0xFFFF};
  std::thread held([&] { heldResult = run(logLevelRecord(3)).result; });
  ASSERT_EQ(DspSim_waitUntilPaused(10000), 0);
  std::atomic<uint32_t> teardownResult{0xFFFF};
  std::thread teardown([&] { teardownResult = transport->teardown(); });
  // Once the teardown has begun, new calls are refused while it waits.
  uint32_t refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 seconds until getHandle starts failing, which shows the teardown has begun.
  while (refused != kTransportStubFailure && std::chrono::steady_clock::now() < deadline) {
    uint64_t handle = 0;
    refused = transport->getHandle(&handle);
    std::this_thread::yield();
  }
  EXPECT_EQ(refused, static_cast<uint32_t>(kTransportStubFailure));
  // 0xFFFF is the value set before the thread starts, so an unchanged value means teardown has not
  // yet returned.
  EXPECT_EQ(teardownResult, 0xFFFFu) << "teardown waits for the held call";
  DspSim_releasePause();
  held.join();
  teardown.join();
  EXPECT_EQ(heldResult, 0u);
  EXPECT_EQ(teardownResult, 0u);
  uint64_t handle = 0;
  // After teardown, getHandle opens a new session and returns a non-zero handle.
  EXPECT_EQ(transport->getHandle(&handle), 0u) << "a closed transport opens again";
  EXPECT_NE(handle, 0u);
}

TEST_F(DspStubTest, MemoryFunctions) {
  MallocFn mallocFn;
  FreeFn freeFn;
  AlignedMallocFn alignedMalloc;
  AlignedFreeFn alignedFree;
  RpcMemoryInitFn init;
  RpcMemoryDeinitFn deinit;
  RpcMemoryAllocFn alloc;
  RpcMemoryFreeFn release;
  RpcMemoryToFdFn toFd;
  RegisterBufferFn registerBuffer;
  stub.loadMemAllocFuncs(&mallocFn, &freeFn, &alignedMalloc, &alignedFree, &init, &deinit, &alloc, &release, &toFd,
                         &registerBuffer);
  void* host = mallocFn(10);
  EXPECT_EQ(freeFn(host), 0u);
  // A null pointer gives 1 from both free functions.
  EXPECT_EQ(freeFn(nullptr), 1u);
  void* aligned = alignedMalloc(128, 100);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 128, 0u);
  EXPECT_EQ(alignedFree(aligned), 0u);
  EXPECT_EQ(alignedFree(nullptr), 1u);

  const uint32_t outstanding = DspSim_getOutstandingBuffers();
  // Before init, deinit returns 4, alloc returns null, and release, toFd and registerBuffer all
  // return 3.
  EXPECT_EQ(deinit(), 4u);
  EXPECT_EQ(alloc(64), nullptr) << "not initialised";
  EXPECT_EQ(release(host), 3u);
  EXPECT_EQ(toFd(host), 3);
  EXPECT_EQ(registerBuffer(host, 8, 3, 0), 3u);
  EXPECT_EQ(init(), 2u);
  EXPECT_EQ(init(), 2u) << "again changes nothing";
  // A zero-size alloc is refused even after init.
  EXPECT_EQ(alloc(0), nullptr);
  auto* block = static_cast<uint8_t*>(alloc(64));
  ASSERT_NE(block, nullptr);
  // New blocks are filled with DSPSIM_POISON_BYTE, and each block counts as outstanding until it
  // is released.
  EXPECT_EQ(block[63], DSPSIM_POISON_BYTE);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), outstanding + 1);
  const int fd = toFd(block);
  EXPECT_EQ(fd, shbuf_to_fd(block));
  EXPECT_EQ(registerBuffer(block, 64, fd, 0), 0u);
  EXPECT_EQ(toFd(nullptr), 1);
  EXPECT_EQ(release(nullptr), 1u);
  EXPECT_EQ(release(block), 0u);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), outstanding);
  EXPECT_EQ(deinit(), 4u);
}

TEST_F(DspStubTest, RemoteRpcControlOptions) {
  uint64_t handle = 0;
  ASSERT_EQ(transport->getHandle(&handle), 0u);
  // The same value is passed with options 0 to 3. Options 1 and 3 are accepted, while 0 and 2 give
  // 13002.
  const uint32_t settings = 500;  // power option 9, the latency
  EXPECT_EQ(stub.remoteRpcControl(settings, 3, handle), 0u);
  EXPECT_EQ(stub.remoteRpcControl(settings, 0, handle), 13002u);
  EXPECT_EQ(stub.remoteRpcControl(settings, 2, handle), 13002u);
  EXPECT_EQ(stub.remoteRpcControl(settings, 1, handle), 0u);
  // Arms one failure of the next handle control call: XRPC_ECONNRESET maps to 1007, XRPC_EIO to
  // 13006. An unknown handle also gives 13006.
  DspSim_failNextHandleControl(XRPC_ECONNRESET);
  EXPECT_EQ(stub.remoteRpcControl(settings, 1, handle), 1007u);
  DspSim_failNextHandleControl(XRPC_EIO);
  EXPECT_EQ(stub.remoteRpcControl(settings, 1, handle), 13006u);
  EXPECT_EQ(stub.remoteRpcControl(settings, 1, handle + 99), 13006u) << "unknown handle";
}

TEST_F(DspStubTest, LogsOnlyThroughTheBackendsGettersAndLevel) {
  RpcMemoryInitFn init;
  RpcMemoryAllocFn alloc;
  // Null out-pointers are allowed; only init and alloc are fetched.
  stub.loadMemAllocFuncs(nullptr, nullptr, nullptr, nullptr, &init, nullptr, &alloc, nullptr, nullptr, nullptr);
  g_messages.clear();
  init();
  alloc(0);
  EXPECT_TRUE(g_messages.empty()) << "no getters, nothing written";

  // Level 3 lets both the info and the error line through; level 1 keeps only the error.
  stub.logFunctions(&logCallback, &logLevel);
  g_level = 3;
  alloc(0);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0], "UmeDsp <I> rpcMemoryAlloc 0 isInit 1\n");
  EXPECT_EQ(g_messages[1], "UmeDsp <E> rpcMemoryAlloc failed for size 0 isInit 1\n");
  g_level = 1;  // read again for every message
  g_messages.clear();
  alloc(0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "UmeDsp <E> rpcMemoryAlloc failed for size 0 isInit 1\n");
  // Unregisters the getters so later tests do not call into this file's globals.
  stub.logFunctions(nullptr, nullptr);
}

}  // namespace
}  // namespace ume::dspsim::test
