// The accelerator transport over the simulated RPC library and skeleton:
// session opening, every remote method, status mapping and retries, the
// unsigned-domain path, teardown and callAsync.
#include "MOX/src/DspTransport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MOX/src/LiveTransports.hpp"
#include "TransportHarness.hpp"
#include "common/interfaces/DspRpc/zdsprpc.h"

namespace ume::moxstub::test {
namespace {

// The scalars word of each remote method as invokedScalars reports it; tests compare whole
// sequences, so one extra or missing remote call fails them.
constexpr uint32_t kConfig = 0x02020200, kTeardown = 0x03000100, kRun = 0x04040300, kDmaHandles = 0x05010101,
                   kClean = 0x06010100, kExecute = 0x07020100, kPolling = 0x08010100;

// TearDown destroys the transport before the base teardown, so the session close it makes is still
// seen by the simulator.
class DspTransportTest : public SimulatorTest {
protected:
  void TearDown() override {
    transport.reset();
    SimulatorTest::TearDown();
  }

  // The new transport is created before reset destroys the previous one, and destroying that one
  // closes its session; default settings are the signed ones.
  IDspTransport& make(const DspTransportSettings& settings = signedSettings()) {
    transport.reset(createDspTransportInstance(&settings));
    EXPECT_NE(transport, nullptr);
    return *transport;
  }

  // Runs four input bytes into an eight-byte output; without res the skeleton's answer goes to a
  // local, so callers that ignore it still give the transport somewhere to write.
  uint32_t runOnce(int32_t* res = nullptr) {
    char inputs[4] = {'a', 'b', 'c', 'd'};
    char outputs[8] = {};
    int32_t skeleton = -7;
    return transport->run(inputs, sizeof(inputs), nullptr, 0, outputs, sizeof(outputs), res ? res : &skeleton, nullptr);
  }

  std::unique_ptr<IDspTransport> transport;
};

TEST_F(DspTransportTest, FirstCallOpensTheSessionAndLaterCallsUseIt) {
  IDspTransport& t = make();
  // Creating the transport only configures it; the session and every remote call wait for the
  // first method call.
  EXPECT_TRUE(journal().empty()) << "config does not open the session";

  char inputs[4] = {'a', 'b', 'c', 'd'};
  char inouts[3] = {'x', 'y', 'z'};
  char outputs[6] = {};
  int32_t res = -7;
  // All ones as a sentinel proves run wrote a call time.
  uint64_t callTime = ~uint64_t{0};
  EXPECT_EQ(t.run(inputs, sizeof(inputs), inouts, sizeof(inouts), outputs, sizeof(outputs), &res, &callTime), 0u);
  EXPECT_EQ(res, 0);
  EXPECT_NE(callTime, ~uint64_t{0});
  // The skeleton echoes the inputs into the start of the outputs, and the inouts come back
  // unchanged.
  EXPECT_EQ(std::string(outputs, 4), "abcd");
  EXPECT_EQ(std::string(inouts, 3), "xyz");

  const std::vector<DspSim_Call_t> sessionControls = callsOf(DSPSIM_CALL_SESSION_CONTROL);
  // A signed session sends only the thread-parameter session control and never the capability
  // query the unsigned path makes.
  ASSERT_EQ(sessionControls.size(), 1u) << "a signed session asks only for the thread parameters";
  EXPECT_EQ(sessionControls[0].words[0], uint32_t{XRPC_SESSION_THREAD_PARAMS});
  EXPECT_EQ(sessionControls[0].words[1], 3u);
  EXPECT_EQ(sessionControls[0].words[2], 0xFFFFFFFFu);
  EXPECT_EQ(sessionControls[0].words[3], 12u);
  EXPECT_TRUE(callsOf(DSPSIM_CALL_CONTROL).empty());

  const std::vector<DspSim_Call_t> opens = callsOf(DSPSIM_CALL_HANDLE_OPEN);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].result, 0);
  // Opening invokes the configuration method before the run, both on the one opened handle.
  EXPECT_EQ(invokedScalars(), (std::vector<uint32_t>{kConfig, kRun}));
  for (const DspSim_Call_t& call : callsOf(DSPSIM_CALL_HANDLE_INVOKE)) EXPECT_EQ(call.handle, opens[0].handle);
  // An open transport is listed as live until its teardown removes it.
  EXPECT_EQ(liveTransportsSnapshot(), std::vector<DspTransport*>{static_cast<DspTransport*>(&t)});

  uint64_t handle = 0;
  EXPECT_EQ(t.getHandle(&handle), 0u);
  EXPECT_EQ(handle, opens[0].handle);
  // A second run reuses the open session, so the open count stays at one.
  EXPECT_EQ(runOnce(), 0u);
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), 1u);

  // Teardown invokes the teardown method and then closes the same handle it opened.
  EXPECT_EQ(t.teardown(), 0u);
  EXPECT_EQ(invokedScalars().back(), kTeardown);
  const std::vector<DspSim_Call_t> closes = callsOf(DSPSIM_CALL_HANDLE_CLOSE);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, opens[0].handle);
  EXPECT_TRUE(liveTransportsSnapshot().empty());

  // A closed transport opens again on the next call.
  EXPECT_EQ(runOnce(), 0u);
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), 2u);
  EXPECT_TRUE(LogCapture::lines().empty());
}

TEST_F(DspTransportTest, EveryRemoteMethodTravelsWithItsScalarsWord) {
  IDspTransport& t = make();
  // The buffer's descriptor is what sharedBuffer registers as a DMA handle, with the 4096-byte
  // length seen in the registration words.
  void* shared = shbuf_alloc(25, 1, 4096);
  ASSERT_NE(shared, nullptr);
  const int fd = shbuf_to_fd(shared);
  ASSERT_GE(fd, 0);

  uint32_t moxVa = 0;
  int32_t res = -7;
  EXPECT_EQ(t.sharedBuffer(1, fd, 0, 4096, &moxVa, &res), 0u);
  EXPECT_EQ(res, 0);
  // The address is the one the simulator hands out for the mapping.
  EXPECT_EQ(moxVa, 0x40000000u);
  const std::vector<DspSim_Call_t> registrations = callsOf(DSPSIM_CALL_REGISTER_DMA_HANDLE);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].words[0], static_cast<uint32_t>(fd));
  EXPECT_EQ(registrations[0].words[1], 4096u);

  const int32_t buffers[1] = {fd};
  uint64_t callTime = ~uint64_t{0};
  res = -7;
  EXPECT_EQ(t.executeDmaHandles(buffers, 1, &res, &callTime), 0u);
  EXPECT_EQ(res, 0);
  EXPECT_NE(callTime, ~uint64_t{0});
  res = -7;
  EXPECT_EQ(t.executeFasterIpcStartPolling(static_cast<uint32_t>(fd), 0x1122334455667788ull, &res, nullptr), 0u);
  EXPECT_EQ(res, 0);
  res = -7;
  EXPECT_EQ(t.cleanDmaHandles(1, static_cast<uint32_t>(fd), 0, 4096, moxVa, &res), 0u);
  EXPECT_EQ(res, 0);
  // The skeleton has forgotten the mapping: its own "res" says so, the call itself succeeds.
  EXPECT_EQ(t.cleanDmaHandles(1, static_cast<uint32_t>(fd), 0, 4096, moxVa, &res), 0u);
  EXPECT_EQ(res, 1);

  // Each method called above appears once, in call order, after the configuration made by the
  // opening call.
  EXPECT_EQ(invokedScalars(), (std::vector<uint32_t>{kConfig, kDmaHandles, kExecute, kPolling, kClean, kClean}));
  shbuf_free(shared);
}

// An invalid descriptor fails registration before any remote call: the result is 1, and moxVa and
// res keep their values.
TEST_F(DspTransportTest, DmaRegistrationFailureAnswersOneWithoutARemoteCall) {
  IDspTransport& t = make();
  uint32_t moxVa = 0x1234;
  int32_t res = -7;
  EXPECT_EQ(t.sharedBuffer(1, -1, 0, 4096, &moxVa, &res), 1u);
  EXPECT_EQ(moxVa, 0x1234u);
  EXPECT_EQ(res, -7);
  EXPECT_EQ(invokedScalars(), std::vector<uint32_t>{kConfig});
  EXPECT_TRUE(LogCapture::has("UmeDsp <E> DspTransport call failed, error 0x00000001\n"));
}

// The library status of a run and the result the transport gives for it.
TEST_F(DspTransportTest, RunStatusesMapByTheirLowTenBits) {
  struct Case {
    int32_t status;
    uint32_t result;
    const char* unknown;  // the unknown-status line, or null
  };
  // Only the low ten bits of the status decide the result: 0x402 becomes 2 like 2 itself, and -1
  // becomes 0x3FF, which is unknown and gives 0xFFFFFFFF.
  const Case cases[] = {
      {2, 2, nullptr},
      {0x402, 2, nullptr},
      {6, 9, nullptr},
      {13, 7, nullptr},
      {39, 7, nullptr},
      {44, 7, nullptr},
      {104, 7, nullptr},
      {114, 7, nullptr},
      {14, 1, nullptr},
      {67, 10, nullptr},
      {5, 0xFFFFFFFF, "UmeDsp <E> IDspTransport: Unknown rpc status 0x00000005\n"},
      {512, 0xFFFFFFFF, "UmeDsp <E> IDspTransport: Unknown rpc status 0x00000200\n"},
      // Its low byte is 44, but ten bits count: not a reset, and not retried either.
      {0x22C, 0xFFFFFFFF, "UmeDsp <E> IDspTransport: Unknown rpc status 0x0000022c\n"},
      {-1, 0xFFFFFFFF, "UmeDsp <E> IDspTransport: Unknown rpc status 0x000003ff\n"},
  };
  make();
  // The session is opened first, so each case's fault hits the run itself and not the opening
  // calls.
  ASSERT_EQ(runOnce(), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LogCapture::clear();
    const size_t invokesBefore = invokedScalars().size();
    // Fails the next invoke of the run method once with the case's status.
    addCallFault(DSPSIM_CALL_HANDLE_INVOKE, 4, c.status, 1);
    int32_t res = -7;
    EXPECT_EQ(runOnce(&res), c.result);
    EXPECT_EQ(res, -7) << "no output words after a failed call";
    EXPECT_EQ(invokedScalars().size(), invokesBefore + 1) << "remote calls are not retried";
    std::vector<std::string> expected;
    if (c.unknown != nullptr) expected.push_back(c.unknown);
    char failed[128];
    // Every failure ends with this line, after the unknown-status line when there is one.
    std::snprintf(failed, sizeof(failed), "UmeDsp <E> DspTransport call failed, error 0x%08x\n", c.result);
    expected.push_back(failed);
    EXPECT_EQ(LogCapture::lines(), expected);
  }
}

// Busy statuses are retried until the open succeeds: 44 failing twice takes three opens, while
// 0x22C, only 44 in its low byte, and 6 fail on the first try.
TEST_F(DspTransportTest, OpenRetriesOnlyBusyStatuses) {
  struct Case {
    int32_t status;
    uint32_t times;
    uint32_t result;
    size_t opens;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {44, 2, 0, 3, {}},
      {114, 1, 0, 2, {}},
      {512, 1, 0, 2, {}},
      {0x22C,
       1,
       0xFFFFFFFF,
       1,
       {"UmeDsp <E> DspTransport.openSession ume_open failed, 0x0000022c\n",
        "UmeDsp <E> IDspTransport: Unknown rpc status 0x0000022c\n",
        "UmeDsp <E> DspTransport failed,cannot open session, error 0xffffffff\n"}},
      {6,
       1,
       9,
       1,
       {"UmeDsp <E> DspTransport.openSession ume_open failed, 0x00000006\n",
        "UmeDsp <E> IDspTransport: Unable to load lib 0x00000006\n",
        "UmeDsp <E> DspTransport failed,cannot open session, error 0x00000009\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A reset per case makes call counts and faults start from nothing.
    DspSim_reset();
    LogCapture::clear();
    IDspTransport& t = make();
    addCallFault(DSPSIM_CALL_HANDLE_OPEN, DSPSIM_ANY_METHOD, c.status, c.times);
    EXPECT_EQ(runOnce(), c.result);
    EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), c.opens);
    EXPECT_EQ(LogCapture::lines(), c.lines);
    // Nothing, not even the configuration, is invoked when the open failed.
    EXPECT_EQ(invokedScalars().empty(), c.result != 0) << "nothing runs on a session that did not open";
    uint64_t handle = 0;
    EXPECT_EQ(t.getHandle(&handle) == 0, true) << "a later call opens the session";
    transport.reset();
  }
}

// The alternate URI is opened first; only when it fails is the main URI tried, as the simulator's
// open log shows.
TEST_F(DspTransportTest, AlternateUriIsTriedFirst) {
  struct Case {
    const char* alternate;
    std::vector<std::string> openedUris;
  };
  const Case cases[] = {
      {kSkeletonUri, {kSkeletonUri}},
      {kMissingUri, {kMissingUri, kSkeletonUri}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alternate);
    DspSim_reset();
    DspTransportSettings settings = signedSettings();
    settings.alternateUri = c.alternate;
    // With a working alternate the main URI is never tried, so it may name nothing.
    if (std::string(c.alternate) == kSkeletonUri) settings.uri = kMissingUri;
    make(settings);
    EXPECT_EQ(runOnce(), 0u);
    std::vector<std::string> opened;
    // Collects the URI text of every open the simulator logged, in order.
    for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
      DspSim_LogEntry_t entry{};
      ASSERT_EQ(DspSim_getLogEntry(i, &entry), 0);
      if (entry.kind != DSPSIM_LOG_OPEN) continue;
      char text[512];
      DspSim_getLogText(i, text, sizeof(text));
      opened.emplace_back(text);
    }
    EXPECT_EQ(opened, c.openedUris);
    transport.reset();
  }
}

// With signedPd at 0 the transport first queries XRPC_GET_DSP_INFO, then asks for an unsigned
// session; the domain word is 3 for the default URI and 4 for the one naming zdsp1.
TEST_F(DspTransportTest, UnsignedDomainPaths) {
  struct Case {
    const char* name;
    std::string uri;
    bool supported;
    int32_t unsignedStatus;  // forced answer of the unsigned-session request, 0: the simulator's own
    uint32_t result;
    uint32_t domain;
    std::vector<std::string> lines;
  };
  const std::string secondProcessor = "file:///libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp1";
  const std::vector<Case> cases = {
      {"switched", kSkeletonUri, true, 0, 0, 3, {}},
      {"second processor", secondProcessor, true, 0, 0, 4, {}},
      {"already switched",
       kSkeletonUri,
       true,
       XRPC_EALREADY,
       0,
       3,
       {"UmeDsp <E> DspTransport.createUnsignedPD unsigned session flag already set\n"}},
      {"refused",
       kSkeletonUri,
       true,
       XRPC_EIO,
       9,
       3,
       {"UmeDsp <E> DspTransport.createUnsignedPD unable to load unsigned PD\n",
        "UmeDsp <E> DspTransport.createUnsignedPD failed, 0x00000006\n",
        "UmeDsp <E> DspTransport failed,cannot open session, error 0x00000009\n"}},
      {"unsupported",
       kSkeletonUri,
       false,
       0,
       0xFFFFFFFF,
       3,
       {"UmeDsp <E> createUnsignedPD unsigned PD or XRPC_GET_DSP_INFO not supported by MOX\n",
        "UmeDsp <E> DspTransport.createUnsignedPD failed, 0x00000003\n",
        "UmeDsp <E> IDspTransport: Unknown rpc status 0x00000003\n",
        "UmeDsp <E> DspTransport failed,cannot open session, error 0xffffffff\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DspSim_reset();
    LogCapture::clear();
    DspSim_setUnsignedPdSupported(c.supported ? 1 : 0);
    // A status of 0 leaves the session control to the simulator, so only nonzero statuses are
    // forced.
    if (c.unsignedStatus != 0) addCallFault(DSPSIM_CALL_SESSION_CONTROL, DSPSIM_ANY_METHOD, c.unsignedStatus, 1);
    DspTransportSettings settings = signedSettings(c.uri);
    settings.signedPd = 0;
    make(settings);
    EXPECT_EQ(runOnce(), c.result);
    EXPECT_EQ(LogCapture::lines(), c.lines);

    const std::vector<DspSim_Call_t> queries = callsOf(DSPSIM_CALL_CONTROL);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].words[0], uint32_t{XRPC_GET_DSP_INFO});
    EXPECT_EQ(queries[0].words[1], c.domain);
    EXPECT_EQ(queries[0].words[2], 1u);
    EXPECT_EQ(queries[0].words[3], 12u);
    const std::vector<DspSim_Call_t> sessionControls = callsOf(DSPSIM_CALL_SESSION_CONTROL);
    // Without support no unsigned session is requested and the open fails with the unknown status
    // 3.
    if (!c.supported) {
      EXPECT_TRUE(sessionControls.empty());
    } else {
      ASSERT_GE(sessionControls.size(), 1u);
      EXPECT_EQ(sessionControls[0].words[0], uint32_t{XRPC_SESSION_UNSIGNED_PD});
      EXPECT_EQ(sessionControls[0].words[1], c.domain);
      EXPECT_EQ(sessionControls[0].words[2], 1u);
      EXPECT_EQ(sessionControls[0].words[3], 8u);
    }
    // The handle is opened only when the unsigned session was set up or already set.
    EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), c.result == 0 ? 1u : 0u);
    transport.reset();
  }
}

// Two busy answers to the capability query are retried, so three queries go out and the run still
// succeeds.
TEST_F(DspTransportTest, CapabilityQueryRetriesBusyStatuses) {
  addCallFault(DSPSIM_CALL_CONTROL, DSPSIM_ANY_METHOD, 44, 2);
  DspTransportSettings settings = signedSettings();
  settings.signedPd = 0;
  make(settings);
  EXPECT_EQ(runOnce(), 0u);
  EXPECT_EQ(callsOf(DSPSIM_CALL_CONTROL).size(), 3u);
}

// A failed thread-parameter request only warns; the session still opens and the run succeeds.
TEST_F(DspTransportTest, FailedThreadParametersOnlyWarn) {
  addCallFault(DSPSIM_CALL_SESSION_CONTROL, DSPSIM_ANY_METHOD, XRPC_EIO, 1);
  make();
  EXPECT_EQ(runOnce(), 0u);
  EXPECT_EQ(
      LogCapture::lines(),
      std::vector<std::string>{"UmeDsp <W> Failed to set thread stack size.  ERROR 0x5: xsession_control failed\n"});
}

TEST_F(DspTransportTest, TransportConfigOutcomes) {
  // A refused configuration ("res") alone still opens the session.
  addCallFault(DSPSIM_CALL_HANDLE_INVOKE, 2, 7, 1, DSPSIM_CALL_SKELETON_RESULT);
  make();
  EXPECT_EQ(runOnce(), 0u);
  EXPECT_EQ(
      LogCapture::lines(),
      std::vector<std::string>{"UmeDsp <E> DspTransport.transport_config failed: rpc 0x00000000, cfg 0x00000007\n"});
  transport.reset();

  // A failed remote call fails the open but leaves the session open: the
  // next call uses it without opening again.
  DspSim_reset();
  LogCapture::clear();
  addCallFault(DSPSIM_CALL_HANDLE_INVOKE, 2, XRPC_ECONNRESET, 1);
  make();
  // The connection reset reported by the configuration call maps to 7, failing this run.
  EXPECT_EQ(runOnce(), 7u);
  EXPECT_EQ(
      LogCapture::lines(),
      (std::vector<std::string>{"UmeDsp <E> DspTransport.transport_config failed: rpc 0x00000068, cfg 0x00000000\n",
                                "UmeDsp <E> Transport.openSession failed, 0x00000007\n",
                                "UmeDsp <E> DspTransport failed,cannot open session, error 0x00000007\n"}));
  EXPECT_EQ(runOnce(), 0u);
  // The second run reuses the session left open, so there is still only one open.
  EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), 1u);
}

// Whatever fails, teardown still closes the handle once, unlists the transport and lets the next
// run reopen; only a failed close changes the result, to 7.
TEST_F(DspTransportTest, TeardownOutcomes) {
  struct Case {
    const char* name;
    DspSim_CallKind_t kind;
    uint32_t method;
    int32_t status;
    DspSim_CallFaultAction_t action;
    uint32_t result;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"clean", DSPSIM_CALL_HANDLE_INVOKE, 99, 0, DSPSIM_CALL_STATUS, 0, {}},
      {"skeleton refuses",
       DSPSIM_CALL_HANDLE_INVOKE,
       3,
       9,
       DSPSIM_CALL_SKELETON_RESULT,
       0,
       {"UmeDsp <E> Transport.teardownLocked ume_transport_teardown skel failed 9\n"}},
      {"teardown call fails",
       DSPSIM_CALL_HANDLE_INVOKE,
       3,
       XRPC_EIO,
       DSPSIM_CALL_STATUS,
       0,
       {"UmeDsp <E> Transport.teardownLocked: ume_transport_teardown failed 0x00000005\n"}},
      {"close fails",
       DSPSIM_CALL_HANDLE_CLOSE,
       DSPSIM_ANY_METHOD,
       XRPC_EDEAD,
       DSPSIM_CALL_STATUS,
       7,
       {"UmeDsp <E> Transport.teardownLocked: ume_close error 0x00000027, userCnt 0\n",
        "UmeDsp <E> Transport.teardownLocked failed, error 0x00000007\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DspSim_reset();
    IDspTransport& t = make();
    // Teardown before any session opens returns 0 and makes no call.
    EXPECT_EQ(t.teardown(), 0u) << "nothing to close yet";
    EXPECT_TRUE(journal().empty());
    ASSERT_EQ(runOnce(), 0u);
    LogCapture::clear();
    addCallFault(c.kind, c.method, c.status, 1, c.action);
    EXPECT_EQ(t.teardown(), c.result);
    EXPECT_EQ(LogCapture::lines(), c.lines);
    EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_CLOSE).size(), 1u) << "the session is closed whatever the skeleton says";
    EXPECT_TRUE(liveTransportsSnapshot().empty());
    EXPECT_EQ(runOnce(), 0u);
    EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_OPEN).size(), 2u);
    transport.reset();
    // Destroying the transport closes the session reopened by the last run.
    EXPECT_EQ(callsOf(DSPSIM_CALL_HANDLE_CLOSE).size(), 2u) << "destroying the transport closes its session";
  }
}

struct AsyncAnswer {
  int calls = 0;
  void* userData = nullptr;
  // Starts at 12345 so a callback that writes res is seen.
  int32_t res = 12345;
};

void recordAnswer(void* userData, int32_t res) {
  auto* answer = static_cast<AsyncAnswer*>(userData);
  ++answer->calls;
  answer->userData = userData;
  answer->res = res;
}

// The callback has run by the time callAsync returns; a null callback is accepted.
TEST_F(DspTransportTest, CallAsyncRunsThenCallsBack) {
  IDspTransport& t = make();
  char inputs[2] = {'h', 'i'};
  char outputs[2] = {};
  AsyncAnswer answer;
  EXPECT_EQ(t.callAsync(&recordAnswer, &answer, inputs, 2, nullptr, 0, outputs, 2), 0u);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.userData, &answer);
  EXPECT_EQ(answer.res, 0);
  EXPECT_EQ(std::string(outputs, 2), "hi");
  EXPECT_EQ(t.callAsync(nullptr, nullptr, inputs, 2, nullptr, 0, outputs, 2), 0u);

  LogCapture::clear();
  addCallFault(DSPSIM_CALL_HANDLE_INVOKE, 4, XRPC_ECONNRESET, 1);
  answer = {};
  // A failed invoke returns 7 and still calls back, with -1 as res.
  EXPECT_EQ(t.callAsync(&recordAnswer, &answer, inputs, 2, nullptr, 0, outputs, 2), 7u);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.res, -1) << "the skeleton did not answer";
  EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"UmeDsp <E> Transport.callAsync failed, error 0x00000007\n"});

  // A session that cannot open runs nothing and calls nothing back.
  transport.reset();
  LogCapture::clear();
  IDspTransport& missing = make(signedSettings(kMissingUri));
  answer = {};
  // A session that cannot open returns 9 and never calls back.
  EXPECT_EQ(missing.callAsync(&recordAnswer, &answer, inputs, 2, nullptr, 0, outputs, 2), 9u);
  EXPECT_EQ(answer.calls, 0);
  EXPECT_TRUE(LogCapture::has("UmeDsp <E> DspTransport.callAsync failed,cannot open session, error 0x00000009\n"));
}

TEST_F(DspTransportTest, RefusedArguments) {
  EXPECT_EQ(createDspTransportInstance(nullptr), nullptr);
  EXPECT_EQ(LogCapture::lines(),
            std::vector<std::string>{"UmeDsp <E> createDspTransportInstance called without settings\n"});
  // getHandle and config refuse null outputs without opening a session.
  IDspTransport& t = make();
  EXPECT_EQ(t.getHandle(nullptr), 1u);
  EXPECT_EQ(t.config(nullptr), 0xFFFFFFFFu);
  EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace ume::moxstub::test
