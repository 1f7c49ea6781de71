// The simulated tensor-accelerator skeleton, called through libzdsprpc with
// the argument entries the accelerator stub sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/MoxSkel/MoxSkelRemote.h"
#include "common/interfaces/DspRpc/zdsprpc.h"

namespace {

// Builds an argument entry with only its buffer set and every other member zeroed. The same helper
// serves input and output entries, since which one an entry is follows from its position under the
// scalars word.
xrpc_arg buffer(void* address, size_t length) {
  xrpc_arg arg{};
  arg.buf = {address, length};
  return arg;
}

// The pair a helper returns when the invoke itself succeeded and the skeleton also answered
// MOX_SKEL_OK, so one comparison checks both layers.
const std::pair<int, int32_t> kDone{XRPC_SUCCESS, MOX_SKEL_OK};

class MoxSkelTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Clearing the simulator first keeps fault rules, pauses, the journal and the skeleton's
    // mappings from an earlier case out of this one.
    DspSim_reset();
    // The cases read the call journal.
    DspSim_setRecording(1);
    // The query names the exported invoke entry, the module version and the domain. If the open
    // fails, ASSERT ends the case with the handle still 0.
    const std::string uri = std::string("file:///") + UME_DSPSIM_LIBRARY_DIR +
                            "/libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";
    ASSERT_EQ(xhandle64_open(uri.c_str(), &handle), XRPC_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(xhandle64_close(handle), XRPC_SUCCESS);
    DspSim_reset();
    DspSim_setRecording(0);
  }

  // {status of the invoke, res}
  std::pair<int, int32_t> mapHandle(int32_t fd, uint32_t offset, uint32_t* moxVa) {
    uint8_t op = 1;
    // The reply holds the address in word 0 and res in word 1. Res starts at 0x7FFFFFFF so a reply
    // the skeleton never wrote cannot pass as MOX_SKEL_OK.
    uint32_t reply[2] = {0, 0x7FFFFFFF};
    xrpc_arg args[3] = {buffer(&op, 1), buffer(reply, 8), {}};
    args[2].dma = {fd, offset};
    const int status = xhandle64_invoke(handle, MOX_SKEL_DMAHANDLES_SCALARS, args);
    *moxVa = reply[0];
    return {status, static_cast<int32_t>(reply[1])};
  }

  std::pair<int, int32_t> cleanHandle(int32_t fd, uint32_t offset, uint32_t moxVa) {
    // The request is 20 bytes: byte 0 is 1 and bytes 1 to 3 stay zero. Bytes 4 to 19 hold four
    // host-order words: the descriptor, the offset, a length of 4096 and the address to clean.
    uint8_t request[20] = {};
    request[0] = 1;
    const uint32_t words[4] = {static_cast<uint32_t>(fd), offset, 4096, moxVa};
    std::memcpy(request + 4, words, sizeof(words));
    int32_t res = 0x7FFFFFFF;
    xrpc_arg args[2] = {buffer(request, 20), buffer(&res, 4)};
    return {xhandle64_invoke(handle, MOX_SKEL_CLEAN_DMAHANDLES_SCALARS, args), res};
  }

  // The vector is taken by value, so the fd array the second entry points at lives until the
  // invoke returns. For {a, b} the count word is 2 and the array entry is 8 bytes.
  std::pair<int, int32_t> execute(std::vector<int32_t> fds) {
    uint32_t count = static_cast<uint32_t>(fds.size());
    int32_t res = 0x7FFFFFFF;
    xrpc_arg args[3] = {buffer(&count, 4), buffer(fds.data(), fds.size() * 4), buffer(&res, 4)};
    return {xhandle64_invoke(handle, MOX_SKEL_EXECUTE_DMAHANDLES_SCALARS, args), res};
  }

  uint64_t handle = 0;
};

TEST_F(MoxSkelTest, ConfigAndTeardownAnswerRes) {
  // Each length word must equal the size of its entry: 3 for inputs and 4 for outputs.
  uint32_t lengths[2] = {3, 4};
  uint8_t inputs[3] = {1, 2, 3};
  uint8_t outputs[4] = {9, 9, 9, 9};
  int32_t res = 0x7FFFFFFF;
  xrpc_arg config[4] = {buffer(lengths, 8), buffer(inputs, 3), buffer(&res, 4), buffer(outputs, 4)};
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_CONFIG_SCALARS, config), XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_OK);
  EXPECT_EQ(std::vector<uint8_t>(outputs, outputs + 4), std::vector<uint8_t>(4, 0));

  // A length word that disagrees with its entry is refused by the skeleton.
  lengths[0] = 2;
  // The refusal comes back as the invoke's own status, not as res.
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_CONFIG_SCALARS, config), XRPC_EBADPARM);

  // The simulator can make the skeleton answer a nonzero res.
  const DspSim_FaultRule_t rule{DSPSIM_MATCH_ANY, 0, DSPSIM_FAULT_SKELETON_STATUS, 77, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
  DspSim_Request_t request{};
  // The forced res applies only while a request is entered. The teardown inside answers 77, and
  // the one after DspSim_leaveRequest answers MOX_SKEL_OK.
  ASSERT_EQ(DspSim_enterRequest(&request), 0);
  res = 0x7FFFFFFF;
  xrpc_arg teardown[1] = {buffer(&res, 4)};
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), XRPC_SUCCESS);
  EXPECT_EQ(res, 77);
  DspSim_leaveRequest(0, 77);
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_OK);
}

TEST_F(MoxSkelTest, RunReturnsInoutsAndEchoesInputsIntoOutputs) {
  uint8_t inputs[3] = {1, 2, 3};
  uint8_t inouts[2] = {7, 8};
  uint8_t outputs[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // Words 1 and 2 both describe the inouts buffer and must agree, as the change further down
  // shows.
  uint32_t lengths[5] = {3, 2, 2, 5, 5};
  int32_t res = 0x7FFFFFFF;
  // The out entries name the same buffers as the in entries, as the stub sends them.
  xrpc_arg args[7] = {buffer(lengths, 20), buffer(inputs, 3), buffer(inouts, 2), buffer(outputs, 5),
                      buffer(&res, 4),     buffer(inouts, 2), buffer(outputs, 5)};
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_RUN_SCALARS, args), XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_OK);
  EXPECT_EQ(std::vector<uint8_t>(inouts, inouts + 2), (std::vector<uint8_t>{7, 8}));
  // Only as many bytes as the inputs hold are echoed: the first 3 output bytes become 1, 2, 3 and
  // the last two keep 0xEE.
  EXPECT_EQ(std::vector<uint8_t>(outputs, outputs + 5), (std::vector<uint8_t>{1, 2, 3, 0xEE, 0xEE}));

  lengths[2] = 1;  // the two inouts lengths disagree
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_RUN_SCALARS, args), XRPC_EBADPARM);
  // An unknown scalars word (method 9 has no client) is refused.
  EXPECT_EQ(xhandle64_invoke(handle, XRPC_SCALARS(9, 1, 1, 0), args), XRPC_EBADPARM);
}

TEST_F(MoxSkelTest, DmaHandlesAreMappedUsedAndCleaned) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  uint32_t first = 0, second = 0, again = 0;
  EXPECT_EQ(mapHandle(pipeFds[0], 0, &first), kDone);
  EXPECT_EQ(mapHandle(pipeFds[1], 64, &second), kDone);
  // Addresses are handed out in mapping order, starting at MOX_SKEL_FIRST_VA and stepping by
  // MOX_SKEL_VA_STRIDE, so the second mapping gets the first address plus one stride.
  EXPECT_EQ(first, uint32_t{MOX_SKEL_FIRST_VA});
  EXPECT_EQ(second, uint32_t{MOX_SKEL_FIRST_VA + MOX_SKEL_VA_STRIDE});
  // Mapping the same handle again answers its address.
  EXPECT_EQ(mapHandle(pipeFds[0], 0, &again).second, MOX_SKEL_OK);
  EXPECT_EQ(again, first);

  EXPECT_EQ(execute({pipeFds[0], pipeFds[1]}), kDone);
  // One unmapped descriptor, 999, fails the whole execute even beside a mapped one.
  EXPECT_EQ(execute({pipeFds[0], 999}).second, MOX_SKEL_UNKNOWN_HANDLE);

  // The polling request is 16 bytes: the descriptor in bytes 0 to 3, zeros in 4 to 7, and a 64-bit
  // queue id in bytes 8 to 15.
  uint8_t polling[16] = {};
  std::memcpy(polling, &pipeFds[1], 4);
  const uint64_t queueId = 0x1122334455667788u;
  std::memcpy(polling + 8, &queueId, 8);
  int32_t res = 0x7FFFFFFF;
  xrpc_arg pollArgs[2] = {buffer(polling, 16), buffer(&res, 4)};
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_POLLING_SCALARS, pollArgs), XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_OK);

  // Cleaning needs the address the mapping was given.
  EXPECT_EQ(cleanHandle(pipeFds[1], 64, first).second, MOX_SKEL_UNKNOWN_HANDLE);
  // Cleaning with the address the second mapping was given removes it, so the repeat below finds
  // nothing.
  EXPECT_EQ(cleanHandle(pipeFds[1], 64, second).second, MOX_SKEL_OK);
  EXPECT_EQ(cleanHandle(pipeFds[1], 64, second).second, MOX_SKEL_UNKNOWN_HANDLE);
  // Polling a cleaned descriptor still succeeds as a transport call; the refusal shows only in
  // res.
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_POLLING_SCALARS, pollArgs), XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_UNKNOWN_HANDLE);

  // Teardown forgets every mapping of the session.
  xrpc_arg teardown[1] = {buffer(&res, 4)};
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), XRPC_SUCCESS);
  EXPECT_EQ(execute({pipeFds[0]}).second, MOX_SKEL_UNKNOWN_HANDLE);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace

namespace {

// Call faults make one library entry answer a chosen status, or the
// skeleton a chosen "res", for as many calls as asked.
TEST_F(MoxSkelTest, CallFaultsForceStatusesAndSkeletonResults) {
  // Each entry pairs a call kind with an action that DspSim_addCallFault refuses: a status on
  // shared-buffer allocation, a skeleton result on a control call, and an action value outside the
  // enumeration.
  const DspSim_CallFault_t refused[] = {
      {DSPSIM_CALL_SHBUF_ALLOC, DSPSIM_ANY_METHOD, DSPSIM_CALL_STATUS, 5, 1},
      {DSPSIM_CALL_CONTROL, DSPSIM_ANY_METHOD, DSPSIM_CALL_SKELETON_RESULT, 5, 1},
      {DSPSIM_CALL_HANDLE_INVOKE, DSPSIM_ANY_METHOD, static_cast<DspSim_CallFaultAction_t>(9), 5, 1},
  };
  for (const DspSim_CallFault_t& fault : refused) EXPECT_EQ(DspSim_addCallFault(&fault), -1);
  EXPECT_EQ(DspSim_addCallFault(nullptr), -1);

  // The last field is how many calls a fault takes. The teardown status fault (2 calls) is spent
  // before the teardown result fault (1 call) applies, as the four teardowns below trace.
  const DspSim_CallFault_t faults[] = {
      {DSPSIM_CALL_HANDLE_INVOKE, MOX_SKEL_TRANSPORT_TEARDOWN, DSPSIM_CALL_STATUS, 44, 2},
      {DSPSIM_CALL_HANDLE_INVOKE, MOX_SKEL_TRANSPORT_TEARDOWN, DSPSIM_CALL_SKELETON_RESULT, 9, 1},
      {DSPSIM_CALL_CONTROL, DSPSIM_ANY_METHOD, DSPSIM_CALL_STATUS, 114, 1},
      {DSPSIM_CALL_SESSION_CONTROL, DSPSIM_ANY_METHOD, DSPSIM_CALL_STATUS, 14, 1},
      {DSPSIM_CALL_REGISTER_DMA_HANDLE, DSPSIM_ANY_METHOD, DSPSIM_CALL_STATUS, 5, 1},
      {DSPSIM_CALL_HANDLE_OPEN, DSPSIM_ANY_METHOD, DSPSIM_CALL_STATUS, 512, 1},
  };
  for (const DspSim_CallFault_t& fault : faults) ASSERT_EQ(DspSim_addCallFault(&fault), 0);

  int32_t res = 0x7FFFFFFF;
  xrpc_arg teardown[1] = {buffer(&res, 4)};
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), 44);
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), 44);
  EXPECT_EQ(res, 0x7FFFFFFF) << "a forced status does not reach the skeleton";
  // The third teardown reaches the skeleton with the result fault, which sets res to 9.
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), XRPC_SUCCESS);
  EXPECT_EQ(res, 9);
  EXPECT_EQ(xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown), XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_OK) << "spent faults take no more calls";

  uint32_t info[3] = {3, 1, 0};
  EXPECT_EQ(xhandle_control(XRPC_GET_DSP_INFO, info, 12), 114);
  EXPECT_EQ(xhandle_control(XRPC_GET_DSP_INFO, info, 12), XRPC_SUCCESS);
  uint32_t unsignedPd[2] = {3, 1};
  EXPECT_EQ(xsession_control(XRPC_SESSION_UNSIGNED_PD, unsignedPd, 8), 14);
  EXPECT_EQ(xregister_dma_handle(STDIN_FILENO, 16), 5);
  uint64_t second = 0;
  const std::string uri = std::string("file:///") + UME_DSPSIM_LIBRARY_DIR +
                          "/libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";
  EXPECT_EQ(xhandle64_open(uri.c_str(), &second), 512);
  EXPECT_EQ(second, 0u);

  // A forced close status still ends the session.
  const DspSim_CallFault_t close{DSPSIM_CALL_HANDLE_CLOSE, DSPSIM_ANY_METHOD, DSPSIM_CALL_STATUS, 39, 1};
  ASSERT_EQ(DspSim_addCallFault(&close), 0);
  ASSERT_EQ(xhandle64_open(uri.c_str(), &second), XRPC_SUCCESS);
  EXPECT_EQ(xhandle64_close(second), 39);
  // The handle closed under the forced status is no longer known to invoke.
  EXPECT_EQ(xhandle64_invoke(second, MOX_SKEL_TEARDOWN_SCALARS, teardown), XRPC_EBADPARM);
}

// The pause latch can hold the invoke of one method before it reaches the
// skeleton.
TEST_F(MoxSkelTest, PauseHoldsTheInvokeOfAChosenMethod) {
  DspSim_armPause(DSPSIM_MATCH_METHOD, MOX_SKEL_TRANSPORT_TEARDOWN);
  int32_t res = 0x7FFFFFFF;
  int status = -1;
  // The invoke runs on its own thread because it blocks while held. Status and res are captured by
  // reference and read only after the join.
  std::thread caller([&] {
    xrpc_arg teardown[1] = {buffer(&res, 4)};
    status = xhandle64_invoke(handle, MOX_SKEL_TEARDOWN_SCALARS, teardown);
  });
  // DspSim_waitUntilPaused returns 0 once the invoke is held and -1 if the wait times out first.
  ASSERT_EQ(DspSim_waitUntilPaused(30000), 0);
  EXPECT_EQ(DspSim_getCallCount(), 1u) << "only the open is journaled while the invoke is held";
  DspSim_releasePause();
  caller.join();
  EXPECT_EQ(status, XRPC_SUCCESS);
  EXPECT_EQ(res, MOX_SKEL_OK);
}

}  // namespace
