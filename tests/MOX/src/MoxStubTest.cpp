// The accelerator stub as the tensor-accelerator backend sees it: loaded by
// path, exports bound by name, tables filled positionally and every slot
// invoked; the simulated RPC library's journal shows what reached it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "MOX/src/DspTransportInterface.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeLog.h"
#include "common/interfaces/DspRpc/zdsprpc.h"

namespace {

// The backend's own view of the tables: it fills them by position, so these
// types are written from the contract, not taken from the stub.
using Slot = void*;
using GetLogCallbackFn = UmeLog_Callback_t (*)();
using GetLogLevelFn = uint32_t (*)();
using MallocFn = void* (*)(uint32_t);
using FreeFn = uint32_t (*)(void*);
using AlignedMallocFn = void* (*)(uint32_t, uint32_t);
using StatusFn = uint32_t (*)();
using RpcMemoryToFdFn = int32_t (*)(void*);
using RegisterBufferFn = uint32_t (*)(void*, uint32_t, int32_t, int32_t);
using CheckCpuVaFn = uint32_t (*)(void*, void*, void*);
using IsUnsignedPdSupportedFn = bool (*)(int32_t);
using GetMultiPdDomainIdFn = uint32_t (*)(const uint32_t*);
using IdentityFn = uintptr_t (*)(uintptr_t);
// The transport and its settings are the one type both sides compile from
// the stub's contract header: the backend calls the transport by slot.
using CreateTransportFn = ume::IDspTransport* (*)(const ume::DspTransportSettings*);

using Load1 = void (*)(Slot*);
using Load2 = void (*)(Slot*, Slot*);
using Load6 = void (*)(Slot*, Slot*, Slot*, Slot*, Slot*, Slot*);
using Load12 = void (*)(Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*, Slot*);
using SetLogFunctionsFn = void (*)(GetLogCallbackFn, GetLogLevelFn);
using SetRemoteRpcControlFn = uint32_t (*)(uint32_t, uint32_t, uint64_t);
using GetBuildIdFn = const char* (*)();
using FirstLoadFn = uint8_t (*)();

// Slot positions in the order stubLoadMemAllocFuncs fills its twelve out-parameters; kMemberCount
// (12) sizes the fixture's mem table, and the indices double as offsets into the slot arrays that
// LoadersFillEveryMemberInOrder checks.
enum MemberIndex {
  kMalloc,
  kFree,
  kAlignedMalloc,
  kAlignedFree,
  kRpcMemoryInit,
  kRpcMemoryDeinit,
  kRpcMemoryAlloc,
  kRpcMemoryFree,
  kRpcMemoryToFd,
  kRegisterBuffer,
  kCheckCpuVa,
  kCheckCpuVa2,
  kMemberCount
};

// Shared with the stub through the two getters below: captureLog appends here, logLevel answers
// g_level, and logCallback hands out null while g_withCallback is false. SetUp restores all three
// before every test.
std::vector<std::string> g_messages;
uint32_t g_level = 3;
bool g_withCallback = true;

// Formats into a fixed 1024-byte buffer, so a longer message is stored truncated. Every message
// the stub sends must carry a zero timestamp.
void captureLog(const char* format, UmeLog_Level_t, uint64_t timestamp, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  g_messages.emplace_back(text);
  EXPECT_EQ(timestamp, 0u);
}
// Because the stub asks this getter again for each message, flipping g_withCallback takes effect
// without registering anew.
UmeLog_Callback_t logCallback() { return g_withCallback ? &captureLog : nullptr; }
uint32_t logLevel() { return g_level; }

// Reads the simulator's whole recorded call list; every single read must succeed. The list holds
// only what happened since the last DspSim_reset.
std::vector<DspSim_Call_t> journal() {
  std::vector<DspSim_Call_t> calls(DspSim_getCallCount());
  for (uint32_t i = 0; i < calls.size(); ++i) EXPECT_EQ(DspSim_getCall(i, &calls[i]), 0);
  return calls;
}

class MoxStubTest : public ::testing::Test {
protected:
  template <typename Fn>
  Fn bind(const char* name) {
    // A missing export records a failure but still returns null, so each caller asserts on the
    // result before calling through it.
    void* symbol = dlsym(library, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  void SetUp() override {
    library = dlopen(UME_MOX_STUB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    setLogFunctions = bind<SetLogFunctionsFn>("setLogFunctions");
    ASSERT_NE(setLogFunctions, nullptr);
    // The log getters are set before the messages are cleared; the memory loader below then runs
    // with logging already live.
    setLogFunctions(&logCallback, &logLevel);
    g_messages.clear();
    g_level = 3;
    g_withCallback = true;
    // The reset comes after the log setup and before recording starts, so each test's journal
    // starts empty.
    DspSim_reset();
    // The cases read the RPC library's journal.
    DspSim_setRecording(1);
    auto load = bind<Load12>("stubLoadMemAllocFuncs");
    ASSERT_NE(load, nullptr);
    // Every one of the twelve members must come back non-null; the tests then call them through
    // member().
    load(&mem[0], &mem[1], &mem[2], &mem[3], &mem[4], &mem[5], &mem[6], &mem[7], &mem[8], &mem[9], &mem[10], &mem[11]);
    for (Slot slot : mem) ASSERT_NE(slot, nullptr);
  }

  void TearDown() override {
    // The stub's memory state is library-wide: leave it as loaded.
    if (mem[kRpcMemoryDeinit] != nullptr) reinterpret_cast<StatusFn>(mem[kRpcMemoryDeinit])();
    // Detaches this file's getters before the library reference is dropped, then clears and stops
    // the journal.
    if (setLogFunctions != nullptr) setLogFunctions(nullptr, nullptr);
    DspSim_reset();
    DspSim_setRecording(0);
    if (library != nullptr) dlclose(library);
  }

  template <typename Fn>
  Fn member(MemberIndex index) const {
    // Only a cast: the caller picks the function type matching the slot's position.
    return reinterpret_cast<Fn>(mem[index]);
  }

  // Opens a session on the V22 skeleton in the simulator's library directory. If the open fails,
  // the expectation records it and the handle returned stays 0.
  uint64_t openSession() {
    uint64_t handle = 0;
    const std::string uri = std::string("file:///") + UME_DSPSIM_LIBRARY_DIR +
                            "/libUmeDspV22Skel.so?ume_skel_handle_invoke&_modver=1.0&_dom=zdsp";
    EXPECT_EQ(xhandle64_open(uri.c_str(), &handle), XRPC_SUCCESS);
    return handle;
  }

  // Set in SetUp and released in TearDown; SetUp's early asserts can leave library,
  // setLogFunctions or some slots null, which TearDown checks before using each.
  void* library = nullptr;
  SetLogFunctionsFn setLogFunctions = nullptr;
  Slot mem[kMemberCount] = {};
};

TEST_F(MoxStubTest, ExportsBindByNameAndNothingElseLeaks) {
  for (const char* name : {"stubLoadTransportFuncs", "stubLoadUnsignedPDSupportedFuncs", "stubLoadMemAllocFuncs",
                           "stubLoadDspQueueFuncs", "stubLoadMultiPdFuncs", "loadPlatformSupportFunctions",
                           "loadAsyncSupportFunctions", "setLogFunctions", "setRemoteRpcControl", "getBuildId",
                           "verifySharedObjectFirstLoad", "addLibraryToBeUnloaded", "notifyCleanUpThread"}) {
    // Each name the backend binds must resolve in the loaded stub.
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // These names, including the mangled C++ one, must not be visible through dlsym on the stub.
  for (const char* internal :
       {"stubLog", "_ZN3ume8DspMutex6createEv", "rpcCallWithRetry", "createDspTransportInstance", "runCleanUp"}) {
    EXPECT_EQ(dlsym(library, internal), nullptr) << internal;
  }
}

// Each loader fills exactly its members, each slot answering as its position
// says; the slots before and after the ones handed in stay untouched.
TEST_F(MoxStubTest, LoadersFillEveryMemberInOrder) {
  // A non-null marker in the guard slots; a loader writing past its members would overwrite it.
  const Slot kUntouched = reinterpret_cast<Slot>(uintptr_t{0x5A5A});
  // loader names the export, members counts its out-parameters, call hands it consecutive slots
  // starting at the pointer given, and check then calls every filled member.
  struct Case {
    const char* loader;
    size_t members;
    std::function<void(Slot*)> call;
    std::function<void(const Slot*)> check;
  };
  const std::vector<Case> cases = {
      {"stubLoadTransportFuncs", 1, [this](Slot* s) { bind<Load1>("stubLoadTransportFuncs")(&s[0]); },
       [](const Slot* s) {
         const auto createInstance = reinterpret_cast<CreateTransportFn>(s[0]);
         ume::DspTransportSettings settings;
         settings.uri = "file:///libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";
         settings.signedPd = 1;
         std::unique_ptr<ume::IDspTransport> transport(createInstance(&settings));
         ASSERT_NE(transport, nullptr);
         char inputs[2] = {'o', 'k'};
         char outputs[2] = {};
         int32_t res = -7;
         // Two input bytes are echoed into the two output bytes, and the remote result, preset to
         // -7, must be overwritten with 0.
         EXPECT_EQ(transport->run(inputs, 2, nullptr, 0, outputs, 2, &res, nullptr), 0u);
         EXPECT_EQ(res, 0);
         EXPECT_EQ(std::string(outputs, 2), "ok");
         EXPECT_EQ(transport->teardown(), 0u);
         // Without settings the factory answers null rather than a transport.
         EXPECT_EQ(createInstance(nullptr), nullptr);
       }},
      {"stubLoadUnsignedPDSupportedFuncs", 1,
       [this](Slot* s) { bind<Load1>("stubLoadUnsignedPDSupportedFuncs")(&s[0]); },
       [](const Slot* s) {
         // With support switched off the same query answers false and logs exactly one error.
         DspSim_setUnsignedPdSupported(1);
         EXPECT_TRUE(reinterpret_cast<IsUnsignedPdSupportedFn>(s[0])(3));
         DspSim_setUnsignedPdSupported(0);
         g_messages.clear();
         EXPECT_FALSE(reinterpret_cast<IsUnsignedPdSupportedFn>(s[0])(3));
         EXPECT_EQ(g_messages, std::vector<std::string>{"UmeDsp <E> createUnsignedPD unsigned PD or "
                                                        "XRPC_GET_DSP_INFO not supported by MOX\n"});
       }},
      {"stubLoadMemAllocFuncs", 12,
       [this](Slot* s) {
         bind<Load12>("stubLoadMemAllocFuncs")(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9],
                                               &s[10], &s[11]);
       },
       [](const Slot* s) {
         void* block = reinterpret_cast<MallocFn>(s[kMalloc])(32);
         ASSERT_NE(block, nullptr);
         EXPECT_EQ(reinterpret_cast<FreeFn>(s[kFree])(block), 0u);
         // Called with 64 and 100, the block must come back 64-byte aligned.
         void* aligned = reinterpret_cast<AlignedMallocFn>(s[kAlignedMalloc])(64, 100);
         ASSERT_NE(aligned, nullptr);
         EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
         EXPECT_EQ(reinterpret_cast<FreeFn>(s[kAlignedFree])(aligned), 0u);
         // Init answers 2 and deinit 4 on success, the same codes their log messages report.
         EXPECT_EQ(reinterpret_cast<StatusFn>(s[kRpcMemoryInit])(), 2u);
         void* shared = reinterpret_cast<MallocFn>(s[kRpcMemoryAlloc])(64);
         ASSERT_NE(shared, nullptr);
         const int32_t fd = reinterpret_cast<RpcMemoryToFdFn>(s[kRpcMemoryToFd])(shared);
         EXPECT_GE(fd, 0);
         EXPECT_EQ(reinterpret_cast<RegisterBufferFn>(s[kRegisterBuffer])(shared, 64, fd, 0), 0u);
         int local = 0;
         // The plain check answers 0 for a non-null third argument, and the second variant answers
         // 1 when every argument is null.
         EXPECT_EQ(reinterpret_cast<CheckCpuVaFn>(s[kCheckCpuVa])(nullptr, nullptr, &local), 0u);
         EXPECT_EQ(reinterpret_cast<CheckCpuVaFn>(s[kCheckCpuVa2])(nullptr, nullptr, nullptr), 1u);
         EXPECT_EQ(reinterpret_cast<FreeFn>(s[kRpcMemoryFree])(shared), 0u);
         // Freeing the one shared block leaves the simulator with no buffers outstanding.
         EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
         EXPECT_EQ(reinterpret_cast<StatusFn>(s[kRpcMemoryDeinit])(), 4u);
       }},
      {"stubLoadDspQueueFuncs", 6,
       [this](Slot* s) { bind<Load6>("stubLoadDspQueueFuncs")(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]); },
       [](const Slot* s) {
         // Each of the six queue members must answer 0.
         for (int i = 0; i < 6; ++i) EXPECT_EQ(reinterpret_cast<StatusFn>(s[i])(), 0u) << i;
       }},
      {"stubLoadMultiPdFuncs", 1, [this](Slot* s) { bind<Load1>("stubLoadMultiPdFuncs")(&s[0]); },
       [](const Slot* s) {
         const uint32_t domain = 5;
         // For domain 5 the member must answer 8.
         EXPECT_EQ(reinterpret_cast<GetMultiPdDomainIdFn>(s[0])(&domain), 8u);
       }},
      {"loadPlatformSupportFunctions", 2,
       [this](Slot* s) { bind<Load2>("loadPlatformSupportFunctions")(&s[0], &s[1]); },
       [](const Slot* s) {
         EXPECT_EQ(reinterpret_cast<StatusFn>(s[0])(), 0u);
         // The second platform member must return its argument unchanged.
         EXPECT_EQ(reinterpret_cast<IdentityFn>(s[1])(uintptr_t{0xDEADBEEF}), uintptr_t{0xDEADBEEF});
       }},
      {"loadAsyncSupportFunctions", 1, [this](Slot* s) { bind<Load1>("loadAsyncSupportFunctions")(&s[0]); },
       [](const Slot* s) { EXPECT_EQ(reinterpret_cast<StatusFn>(s[0])(), 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loader);
    // One guard slot on either side of the members.
    std::vector<Slot> slots(c.members + 2, kUntouched);
    // Members start null, so the non-null checks after the call prove the loader wrote each one.
    for (size_t i = 1; i <= c.members; ++i) slots[i] = nullptr;
    c.call(&slots[1]);
    EXPECT_EQ(slots.front(), kUntouched);
    EXPECT_EQ(slots.back(), kUntouched);
    for (size_t i = 1; i <= c.members; ++i) ASSERT_NE(slots[i], nullptr) << "member " << i - 1;
    c.check(&slots[1]);
  }
}

// A caller that leaves a slot null does not want that member: the loader
// skips it instead of writing through null.
TEST_F(MoxStubTest, LoadersSkipNullSlots) {
  Slot kept = nullptr;
  // Only the fifth argument, the init member's position, is non-null; kept receives the init
  // function, which answers 2.
  bind<Load12>("stubLoadMemAllocFuncs")(nullptr, nullptr, nullptr, nullptr, &kept, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<StatusFn>(kept)(), 2u);
  // All-null calls must return without touching memory.
  bind<Load2>("loadPlatformSupportFunctions")(nullptr, nullptr);
  bind<Load1>("stubLoadMultiPdFuncs")(nullptr);
}

TEST_F(MoxStubTest, MemoryCodes) {
  int local = 0;
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t code;
    std::vector<std::string> messages;
  };
  // Run in order: the last case initializes RPC memory, which afterInit's cases then rely on.
  const std::vector<Case> beforeInit = {
      {"free null",
       [&] { return member<FreeFn>(kFree)(nullptr); },
       1,
       {"UmeDsp <E> exits with 1, invalid memory pointer\n"}},
      {"aligned free null",
       [&] { return member<FreeFn>(kAlignedFree)(nullptr); },
       1,
       {"UmeDsp <E> exits with 1, invalid memory pointer\n"}},
      {"deinit without init",
       [&] { return member<StatusFn>(kRpcMemoryDeinit)(); },
       4,
       {"UmeDsp <I> exits with 4, successfully deinitialized rpc memory\n"}},
      {"rpc free",
       [&] { return member<FreeFn>(kRpcMemoryFree)(&local); },
       3,
       {"UmeDsp <E> exits with 3, rpc memory not initialized\n"}},
      {"rpc to fd",
       [&] { return member<RpcMemoryToFdFn>(kRpcMemoryToFd)(&local); },
       3,
       {"UmeDsp <E> exits with 3, rpc memory not initialized\n"}},
      {"register",
       [&] { return member<RegisterBufferFn>(kRegisterBuffer)(&local, 4, 7, 0); },
       3,
       {"UmeDsp <E> exits with 3, rpc memory not initialized\n"}},
      {"check cpu va", [&] { return member<CheckCpuVaFn>(kCheckCpuVa)(nullptr, nullptr, &local); }, 3, {}},
      {"rpc alloc",
       [&] { return member<MallocFn>(kRpcMemoryAlloc)(64) == nullptr ? 0 : -1; },
       0,
       {"UmeDsp <I> rpcMemoryAlloc 64 isInit 0\n", "UmeDsp <E> rpcMemoryAlloc failed for size 64 isInit 0\n"}},
      {"init",
       [&] { return member<StatusFn>(kRpcMemoryInit)(); },
       2,
       {"UmeDsp <I> exits with 2, successfully initialized rpc memory\n"}},
  };
  // The final deinit returns the stub to its uninitialized state, which TearDown's deinit repeats
  // harmlessly.
  const std::vector<Case> afterInit = {
      {"init again",
       [&] { return member<StatusFn>(kRpcMemoryInit)(); },
       2,
       {"UmeDsp <I> exits with 2, successfully initialized rpc memory\n"}},
      {"alloc 0",
       [&] { return member<MallocFn>(kRpcMemoryAlloc)(0) == nullptr ? 0 : -1; },
       0,
       {"UmeDsp <I> rpcMemoryAlloc 0 isInit 1\n", "UmeDsp <E> rpcMemoryAlloc failed for size 0 isInit 1\n"}},
      {"rpc free null",
       [&] { return member<FreeFn>(kRpcMemoryFree)(nullptr); },
       1,
       {"UmeDsp <E> exits with 1, invalid memory pointer\n"}},
      {"rpc to fd null",
       [&] { return member<RpcMemoryToFdFn>(kRpcMemoryToFd)(nullptr); },
       1,
       {"UmeDsp <E> exits with 1, invalid memory pointer\n"}},
      {"rpc to fd of no block", [&] { return member<RpcMemoryToFdFn>(kRpcMemoryToFd)(&local); }, -1, {}},
      {"check cpu va null",
       [&] { return member<CheckCpuVaFn>(kCheckCpuVa2)(nullptr, nullptr, nullptr); },
       1,
       {"UmeDsp <E> CPU va passed in is nullptr\n"}},
      {"deinit",
       [&] { return member<StatusFn>(kRpcMemoryDeinit)(); },
       4,
       {"UmeDsp <I> exits with 4, successfully deinitialized rpc memory\n"}},
  };
  for (const auto* table : {&beforeInit, &afterInit}) {
    for (const Case& c : *table) {
      g_messages.clear();
      // Both the code and the exact message list must match, with messages cleared before every
      // case.
      EXPECT_EQ(c.call(), c.code) << c.name;
      EXPECT_EQ(g_messages, c.messages) << c.name;
    }
  }
}

// Every RPC-memory call reaches the library with the heap, flags and
// arguments the backend relies on, and nothing else does.
TEST_F(MoxStubTest, JournalShowsEveryLibraryCall) {
  // Init itself must leave no journal entry: exactly four calls are expected after the four memory
  // operations.
  EXPECT_EQ(member<StatusFn>(kRpcMemoryInit)(), 2u);
  void* block = member<MallocFn>(kRpcMemoryAlloc)(48);
  ASSERT_NE(block, nullptr);
  const int32_t fd = member<RpcMemoryToFdFn>(kRpcMemoryToFd)(block);
  EXPECT_EQ(member<RegisterBufferFn>(kRegisterBuffer)(block, 48, fd, 5), 0u);
  EXPECT_EQ(member<FreeFn>(kRpcMemoryFree)(block), 0u);

  // Every memory call records the block's address in its handle field.
  const uint64_t address = reinterpret_cast<uintptr_t>(block);
  const std::vector<DspSim_Call_t> calls = journal();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, DSPSIM_CALL_SHBUF_ALLOC);
  EXPECT_EQ(calls[0].handle, address);
  // The allocation records three words: 25, 1 and the requested 48 bytes.
  EXPECT_EQ(calls[0].words[0], 25u);
  EXPECT_EQ(calls[0].words[1], 1u);
  EXPECT_EQ(calls[0].words[2], 48u);
  EXPECT_EQ(calls[1].kind, DSPSIM_CALL_SHBUF_TO_FD);
  EXPECT_EQ(calls[1].handle, address);
  // The to-fd call's recorded result is the descriptor the member handed back.
  EXPECT_EQ(calls[1].result, fd);
  EXPECT_EQ(calls[2].kind, DSPSIM_CALL_REGISTER_BUF_ATTR);
  EXPECT_EQ(calls[2].handle, address);
  // Registration records the size, the descriptor and the last argument, 5, in that order.
  EXPECT_EQ(calls[2].words[0], 48u);
  EXPECT_EQ(calls[2].words[1], static_cast<uint32_t>(fd));
  EXPECT_EQ(calls[2].words[2], 5u);
  EXPECT_EQ(calls[3].kind, DSPSIM_CALL_SHBUF_FREE);
  EXPECT_EQ(calls[3].handle, address);

  // The capability query: domain, attribute 1, twelve bytes.
  DspSim_reset();
  auto load = bind<Load1>("stubLoadUnsignedPDSupportedFuncs");
  Slot isSupported = nullptr;
  load(&isSupported);
  // After the reset the simulator reports support, so domain 4 answers true.
  EXPECT_TRUE(reinterpret_cast<IsUnsignedPdSupportedFn>(isSupported)(4));
  const std::vector<DspSim_Call_t> query = journal();
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].kind, DSPSIM_CALL_CONTROL);
  EXPECT_EQ(query[0].words[0], static_cast<uint32_t>(XRPC_GET_DSP_INFO));
  EXPECT_EQ(query[0].words[1], 4u);
  EXPECT_EQ(query[0].words[2], 1u);
  EXPECT_EQ(query[0].words[3], 12u);
}

TEST_F(MoxStubTest, RemoteRpcControl) {
  auto control = bind<SetRemoteRpcControlFn>("setRemoteRpcControl");
  ASSERT_NE(control, nullptr);
  const uint64_t handle = openSession();
  // The expected failure text ends with two newlines and takes the library's error code through
  // %d.
  const char* kFailure = "UmeDsp <E> Failed to set RPC control latency. error code %d\n\n";
  struct Case {
    const char* name;
    uint32_t option;
    int failNext;  // 0: the library accepts
    uint32_t result;
    bool reachesLibrary;
    std::string message;
  };
  char resetText[128], otherText[128];
  std::snprintf(resetText, sizeof(resetText), kFailure, XRPC_ECONNRESET);
  std::snprintf(otherText, sizeof(otherText), kFailure, XRPC_EIO);
  // Option 1 reaches the library; ECONNRESET maps to 1007 and other errors to 13006. Options 0 and
  // 2 are refused with 13002 before any call, and option 3 answers 0, also without a call.
  const std::vector<Case> cases = {
      {"latency accepted", 1, 0, 0, true, ""},
      {"connection reset", 1, XRPC_ECONNRESET, 1007, true, resetText},
      {"other failure", 1, XRPC_EIO, 13006, true, otherText},
      {"option 0", 0, 0, 13002, false, "UmeDsp <E> RPC remote control latency invalid enabling option: 0\n"},
      {"option 2", 2, 0, 13002, false, "UmeDsp <E> RPC remote control latency invalid enabling option: 2\n"},
      {"option 3", 3, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    // The count taken first lets each case check for exactly one new journal entry, or none.
    const uint32_t before = DspSim_getCallCount();
    // Makes only the next handle-control call fail with the given code.
    if (c.failNext != 0) DspSim_failNextHandleControl(c.failNext);
    EXPECT_EQ(control(250, c.option, handle), c.result);
    EXPECT_EQ(g_messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    const std::vector<DspSim_Call_t> calls = journal();
    ASSERT_EQ(calls.size(), before + (c.reachesLibrary ? 1 : 0));
    if (!c.reachesLibrary) continue;
    const DspSim_Call_t& call = calls.back();
    EXPECT_EQ(call.kind, DSPSIM_CALL_HANDLE_CONTROL);
    EXPECT_EQ(call.handle, handle);
    // A call that reaches the library carries the latency control, enable 1, the 250 passed in,
    // and 8 as its last word.
    EXPECT_EQ(call.words[0], static_cast<uint32_t>(XRPC_CONTROL_LATENCY));
    EXPECT_EQ(call.words[1], 1u);
    EXPECT_EQ(call.words[2], 250u);
    EXPECT_EQ(call.words[3], 8u);
  }
  // The session opened above must close cleanly.
  EXPECT_EQ(xhandle64_close(handle), XRPC_SUCCESS);
}

// The filter: error 1, warning 2, info 3 pass up to the caller's level, read
// again for every message; without getters nothing is written.
TEST_F(MoxStubTest, LogFilter) {
  // Freeing null logs one error and deinit logs one info, so each round can produce at most these
  // two messages.
  auto error = [this] { member<FreeFn>(kFree)(nullptr); };
  auto info = [this] { member<StatusFn>(kRpcMemoryDeinit)(); };
  const std::string kError = "UmeDsp <E> exits with 1, invalid memory pointer\n";
  const std::string kInfo = "UmeDsp <I> exits with 4, successfully deinitialized rpc memory\n";
  struct Case {
    const char* name;
    uint32_t level;
    bool withCallback;
    std::vector<std::string> expected;
  };
  // No warning is emitted, so level 2 shows the same as level 1, and a null callback suppresses
  // everything even at level 3.
  const std::vector<Case> cases = {
      {"level 0", 0, true, {}},       {"level 1", 1, true, {kError}},
      {"level 2", 2, true, {kError}}, {"level 3", 3, true, {kError, kInfo}},
      {"no callback", 3, false, {}},
  };
  for (const Case& c : cases) {
    g_level = c.level;
    g_withCallback = c.withCallback;
    g_messages.clear();
    error();
    info();
    EXPECT_EQ(g_messages, c.expected) << c.name;
  }
  // Without getters the maximum is 1, and there is no callback to write to.
  g_withCallback = true;
  // With both getters gone nothing is written, even though logCallback would now hand out
  // captureLog.
  setLogFunctions(nullptr, nullptr);
  g_messages.clear();
  error();
  info();
  EXPECT_TRUE(g_messages.empty());
  // A second call replaces both getters.
  setLogFunctions(&logCallback, &logLevel);
  // Level 1 after re-registering lets the error through and filters the info.
  g_level = 1;
  error();
  EXPECT_EQ(g_messages, std::vector<std::string>{kError});
}

TEST_F(MoxStubTest, BuildIdAndFirstLoad) {
  auto buildId = bind<GetBuildIdFn>("getBuildId");
  ASSERT_NE(buildId, nullptr);
  // The id must read v followed by three dotted numbers, an underscore-joined pair of twelve
  // digits and a final number.
  EXPECT_TRUE(std::regex_match(buildId(), std::regex(R"(v\d+\.\d+\.\d+\.\d{12}_\d+)"))) << buildId();
  // Nothing else in this process asks, so this is the first call since load.
  auto firstLoad = bind<FirstLoadFn>("verifySharedObjectFirstLoad");
  ASSERT_NE(firstLoad, nullptr);
  // The first call since load answers 0 and every later call 1.
  EXPECT_EQ(firstLoad(), 0u);
  EXPECT_EQ(firstLoad(), 1u);
  EXPECT_EQ(firstLoad(), 1u);
}

}  // namespace
