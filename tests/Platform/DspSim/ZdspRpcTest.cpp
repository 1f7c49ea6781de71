// The simulated RPC client library: URIs, sessions and domains, controls and
// shared memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/DspRpc/SkeletonAbi.h"
#include "Platform/DspSim/support/StubHarness.hpp"
#include "Platform/DspSkel/DspSkelRemote.h"
#include "common/interfaces/DspRpc/zdsprpc.h"

namespace ume::dspsim::test {
namespace {

class ZdspRpcTest : public ::testing::Test {
protected:
  // The cases read the request log and the call journal.
  void SetUp() override {
    DspSim_reset();
    DspSim_setRecording(1);
  }
  void TearDown() override {
    // Every handle still listed is closed so no session, and with it no domain, carries into the
    // next case.
    for (uint64_t handle : handles_) xhandle64_close(handle);
    DspSim_reset();
    DspSim_setRecording(0);
  }

  // EXPECT rather than ASSERT lets a failed open record its handle, still 0, and lets the case go
  // on.
  uint64_t open(const std::string& uri = skeletonUri("libUmeDspV22Skel.so")) {
    uint64_t handle = 0;
    EXPECT_EQ(xhandle64_open(uri.c_str(), &handle), XRPC_SUCCESS) << uri;
    handles_.push_back(handle);
    return handle;
  }
  void close(uint64_t handle) {
    // The handle must come from open and still be listed. It is dropped from the list first so
    // TearDown does not close it a second time.
    handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
    xhandle64_close(handle);
  }

  // The skeleton's run method called directly on a session.
  static int invokeRun(uint64_t handle, const Bytes& input, uint32_t* status) {
    // Only the input size is set; the other two size words, and every argument entry but sizes,
    // input and status, stay zero. The return is the transport status, while the skeleton's answer
    // lands in *status.
    uint32_t sizes[3] = {static_cast<uint32_t>(input.size()), 0, 0};
    xrpc_arg args[DSP_SKEL_RUN_ARG_COUNT] = {};
    args[DSP_SKEL_RUN_ARG_SIZES].buf = {sizes, sizeof(sizes)};
    args[DSP_SKEL_RUN_ARG_INPUT].buf = {const_cast<uint8_t*>(input.data()), input.size()};
    args[DSP_SKEL_RUN_ARG_STATUS].buf = {status, sizeof(*status)};
    return xhandle64_invoke(handle, DSP_SKEL_RUN_SCALARS, args);
  }

  static DspSim_LogEntry_t lastOpen(std::string* uri) {
    DspSim_LogEntry_t entry{};
    // Needs at least one log entry, since the index is the count minus one. The text of an open
    // entry is its URI.
    const uint32_t last = DspSim_getLogCount() - 1;
    DspSim_getLogEntry(last, &entry);
    char text[512] = {};
    DspSim_getLogText(last, text, sizeof(text));
    *uri = text;
    return entry;
  }

  std::vector<uint64_t> handles_;
};

struct UriCase {
  const char* label;
  std::string uri;
  int status;
};

TEST_F(ZdspRpcTest, OpenParsesTheUriAndLogsIt) {
  const std::string skel = "libUmeDspV22Skel.so";
  const std::vector<UriCase> cases = {
      {"bare name beside the library", skeletonUri(skel), XRPC_SUCCESS},
      {"absolute path, four slashes", skeletonUri(libraryPath(skel.c_str())), XRPC_SUCCESS},
      {"no module version or domain", "file:///" + skel + "?ume_skel_handle_invoke", XRPC_SUCCESS},
      {"unknown keys are ignored", "file:///" + skel + "?ume_skel_handle_invoke&_x=1&_dom=zdsp", XRPC_SUCCESS},
      {"entry not exported", "file:///" + skel + "?no_such_entry&_modver=1.0&_dom=zdsp", XRPC_ENOLIB},
      {"library not found", skeletonUri("libNoSuchSkel.so"), XRPC_ENOLIB},
      {"bare name leaving the directory", skeletonUri("../lib/" + skel), XRPC_EBADPARM},
      {"bare name of a directory", skeletonUri(".."), XRPC_EBADPARM},
      {"other scheme", "http:///" + skel + "?ume_skel_handle_invoke", XRPC_EBADPARM},
      {"no query", "file:///" + skel, XRPC_EBADPARM},
      {"empty entry", "file:///" + skel + "?&_dom=zdsp", XRPC_EBADPARM},
      {"entry with a path", "file:///" + skel + "?../ume_skel_handle_invoke", XRPC_EBADPARM},
      {"key without value", "file:///" + skel + "?ume_skel_handle_invoke&_modver", XRPC_EBADPARM},
      {"absolute root only", "file:////?ume_skel_handle_invoke", XRPC_EBADPARM},
  };
  // Every open, refused or not, leaves a log entry with the URI as given and the status returned.
  // Only a successful open gets a nonzero domain id.
  for (const UriCase& c : cases) {
    uint64_t handle = 0;
    EXPECT_EQ(xhandle64_open(c.uri.c_str(), &handle), c.status) << c.label;
    // Only successful handles are listed for TearDown to close.
    if (c.status == XRPC_SUCCESS) handles_.push_back(handle);
    std::string logged;
    const DspSim_LogEntry_t entry = lastOpen(&logged);
    EXPECT_EQ(entry.kind, DSPSIM_LOG_OPEN) << c.label;
    EXPECT_EQ(entry.rpcStatus, c.status) << c.label;
    EXPECT_EQ(logged, c.uri) << c.label;
    EXPECT_EQ(entry.domainId != 0, c.status == XRPC_SUCCESS) << c.label;
  }
  uint64_t handle = 0;
  EXPECT_EQ(xhandle64_open(nullptr, &handle), XRPC_EBADPARM);
  EXPECT_EQ(xhandle64_open(skeletonUri(skel).c_str(), nullptr), XRPC_EBADPARM);
}

TEST_F(ZdspRpcTest, SessionsShareOneDomainUntilItCrashes) {
  // The second session names the library by absolute path, yet both land in one domain.
  const uint64_t first = open();
  const uint64_t second = open(skeletonUri(libraryPath("libUmeDspV22Skel.so")));
  std::string uri;
  const uint32_t domain = lastOpen(&uri).domainId;
  uint32_t status = 0x7FFFFFFF;
  ASSERT_EQ(invokeRun(first, backendInitRecord(0, 0, 1, 24), &status), XRPC_SUCCESS);
  ASSERT_EQ(status, 0u);
  // The second session sees the state the first one made: one domain.
  ASSERT_EQ(invokeRun(second, logLevelRecord(3), &status), XRPC_SUCCESS);
  EXPECT_EQ(status, 0u);

  // After the crash, each session of that domain answers XRPC_EDEAD to every invoke.
  DspSim_crashDomain();
  EXPECT_EQ(invokeRun(first, logLevelRecord(3), &status), XRPC_EDEAD);
  EXPECT_EQ(invokeRun(second, logLevelRecord(3), &status), XRPC_EDEAD);
  EXPECT_EQ(invokeRun(first, logLevelRecord(3), &status), XRPC_EDEAD) << "dead until closed";

  // A new open starts a fresh domain with empty skeleton state.
  const uint64_t third = open();
  EXPECT_NE(lastOpen(&uri).domainId, domain);
  ASSERT_EQ(invokeRun(third, logLevelRecord(3), &status), XRPC_SUCCESS);
  // DSP_SKEL_NOT_INITIALIZED shows the new domain did not inherit the backend init.
  EXPECT_EQ(status, static_cast<uint32_t>(DSP_SKEL_NOT_INITIALIZED));
  EXPECT_EQ(invokeRun(second, logLevelRecord(3), &status), XRPC_EDEAD) << "old sessions stay dead";

  // first is taken off the list by hand because it is closed here; it is the list's first entry.
  handles_.erase(handles_.begin());
  // Closing a dead session reports XRPC_EDEAD but still ends it, so a second close finds no such
  // handle.
  EXPECT_EQ(xhandle64_close(first), XRPC_EDEAD);
  EXPECT_EQ(xhandle64_close(first), XRPC_EBADPARM) << "closed once";
}

TEST_F(ZdspRpcTest, DomainEndsWithItsLastSession) {
  uint64_t handle = open();
  std::string uri;
  const uint32_t domain = lastOpen(&uri).domainId;
  uint32_t status = 0;
  ASSERT_EQ(invokeRun(handle, backendInitRecord(0, 0, 1, 24), &status), XRPC_SUCCESS);
  // Closing the only session ends its domain, so the next open gets a new domain id and an
  // uninitialized skeleton.
  close(handle);
  handle = open();
  EXPECT_NE(lastOpen(&uri).domainId, domain);
  ASSERT_EQ(invokeRun(handle, logLevelRecord(3), &status), XRPC_SUCCESS);
  EXPECT_EQ(status, static_cast<uint32_t>(DSP_SKEL_NOT_INITIALIZED));
}

TEST_F(ZdspRpcTest, InvokeRefusesUnknownHandlesAndReservedMethods) {
  const uint64_t handle = open();
  uint32_t status = 0;
  // handle + 1000 names no session.
  EXPECT_EQ(invokeRun(handle + 1000, logLevelRecord(3), &status), XRPC_EBADPARM);
  xrpc_arg args[3] = {};
  // The method numbers reserved for open and close are refused through invoke.
  EXPECT_EQ(xhandle64_invoke(handle, XRPC_SCALARS(XRPC_METHOD_OPEN, 2, 1, 0), args), XRPC_EBADPARM);
  EXPECT_EQ(xhandle64_invoke(handle, XRPC_SCALARS(XRPC_METHOD_CLOSE, 0, 0, 0), args), XRPC_EBADPARM);
  EXPECT_EQ(xhandle64_invoke(handle, DSP_SKEL_RUN_SCALARS, nullptr), XRPC_EBADPARM);
  EXPECT_EQ(xhandle64_invoke(handle, XRPC_SCALARS(7, 0, 0, 0), args), XRPC_EBADPARM) << "not a skeleton method";
}

TEST_F(ZdspRpcTest, ControlsAnswerAsTheCallersRelyOn) {
  const uint64_t handle = open();
  uint32_t latency[2] = {1, 100};
  // The latency control takes exactly 8 bytes; other control ids and shorter lengths are refused.
  EXPECT_EQ(xhandle64_control(handle, XRPC_CONTROL_LATENCY, latency, 8), XRPC_SUCCESS);
  EXPECT_EQ(xhandle64_control(handle, 2, latency, 8), XRPC_EBADPARM);
  EXPECT_EQ(xhandle64_control(handle, XRPC_CONTROL_LATENCY, latency, 4), XRPC_EBADPARM);
  // The injected error applies to the next handle control only.
  DspSim_failNextHandleControl(XRPC_ECONNRESET);
  EXPECT_EQ(xhandle64_control(handle, XRPC_CONTROL_LATENCY, latency, 8), XRPC_ECONNRESET);
  EXPECT_EQ(xhandle64_control(handle, XRPC_CONTROL_LATENCY, latency, 8), XRPC_SUCCESS) << "once";

  uint32_t info[3] = {3, 1, 0};
  EXPECT_EQ(xhandle_control(XRPC_GET_DSP_INFO, info, sizeof(info)), XRPC_SUCCESS);
  // info[2] reports whether unsigned PD is supported, following DspSim_setUnsignedPdSupported.
  EXPECT_EQ(info[2], 1u);
  DspSim_setUnsignedPdSupported(0);
  EXPECT_EQ(xhandle_control(XRPC_GET_DSP_INFO, info, sizeof(info)), XRPC_SUCCESS);
  EXPECT_EQ(info[2], 0u);
  EXPECT_EQ(xhandle_control(XRPC_GET_DSP_INFO, info, 8), XRPC_EBADPARM);
  // Support is switched back on before the session controls below.
  DspSim_setUnsignedPdSupported(1);

  uint32_t unsignedPd[2] = {3, 1};
  EXPECT_EQ(xsession_control(XRPC_SESSION_UNSIGNED_PD, unsignedPd, 8), XRPC_SUCCESS);
  EXPECT_EQ(xsession_control(XRPC_SESSION_UNSIGNED_PD, unsignedPd, 8), XRPC_EALREADY);
  // The thread parameters need 12 bytes; the middle word is -1 cast to unsigned.
  uint32_t thread[3] = {3, static_cast<uint32_t>(-1), 17408};
  EXPECT_EQ(xsession_control(XRPC_SESSION_THREAD_PARAMS, thread, 12), XRPC_SUCCESS);
  EXPECT_EQ(xsession_control(XRPC_SESSION_THREAD_PARAMS, thread, 8), XRPC_EBADPARM);
  EXPECT_EQ(xsession_control(XRPC_SESSION_UNSIGNED_PD, nullptr, 8), XRPC_EBADPARM);

  // The unsigned switch shows in the sessions opened afterwards.
  open();
  std::string uri;
  EXPECT_EQ(lastOpen(&uri).unsignedPd, 1u);
}

TEST_F(ZdspRpcTest, SharedBuffersAreRealPoisonedMemfdBlocks) {
  // Counting from the current total keeps buffers outstanding from elsewhere out of the check.
  const uint32_t before = DspSim_getOutstandingBuffers();
  // A zero-byte request gets no block.
  EXPECT_EQ(shbuf_alloc(25, 1, 0), nullptr);
  auto* block = static_cast<uint8_t*>(shbuf_alloc(25, 1, 100));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), before + 1);
  // A fresh block is filled with DSPSIM_POISON_BYTE, so code reading memory it never wrote sees
  // that byte.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], DSPSIM_POISON_BYTE) << i;

  // The descriptor is a file sized to the block, and mapping it shows writes made through the
  // block.
  const int fd = shbuf_to_fd(block);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 100);
  block[7] = 42;
  auto* view = static_cast<uint8_t*>(mmap(nullptr, 100, PROT_READ, MAP_SHARED, fd, 0));
  ASSERT_NE(view, MAP_FAILED);
  EXPECT_EQ(view[7], 42) << "the descriptor maps the same memory";
  munmap(view, 100);
  EXPECT_EQ(xregister_dma_handle(fd, 100), XRPC_SUCCESS);
  EXPECT_EQ(xregister_dma_handle(-1, 100), XRPC_EBADPARM);
  EXPECT_EQ(shbuf_to_fd(block + 1), -1) << "only the start of a block";

  // Freeing drops the block from the outstanding count and from descriptor lookup; freeing it
  // again or freeing null changes nothing.
  shbuf_free(block);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), before);
  EXPECT_EQ(shbuf_to_fd(block), -1);
  shbuf_free(block);  // unknown addresses are ignored
  shbuf_free(nullptr);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), before);
}

}  // namespace
}  // namespace ume::dspsim::test
