/*
 * Host-side stubs for the skeleton's remote methods: each builds an xrpc_arg array whose order
 * matches its scalars word and passes it to xhandle64_invoke on a handle from ume_open. Input
 * buffers come first, then output buffers, then DMA handles. The skeleton writes its result word
 * into a local that an output entry points at, and invokeForResult copies it out only on success,
 * so res is left untouched on any failure.
 */
#include "MOX/src/TransportClient.hpp"

#include <cstring>

#include "common/interfaces/DspRpc/zdsprpc.h"

namespace ume::moxstub {
namespace {

// Scalars words: method << 24 | input buffers << 16 | output buffers << 8 | handles.
constexpr uint32_t kConfigScalars = 0x02020200;
// By the layout above, teardown is method 3 with no input, one output (the result word) and no
// handle.
constexpr uint32_t kTeardownScalars = 0x03000100;
// Method 4 with four inputs (lengths, inputs, inouts, outputs) and three outputs (result, inouts,
// outputs), matching the seven entries of ume_transport_run.
constexpr uint32_t kRunScalars = 0x04040300;
constexpr uint32_t kDmaHandlesScalars = 0x05010101;
constexpr uint32_t kCleanDmaHandlesScalars = 0x06010100;
constexpr uint32_t kExecuteDmaHandlesScalars = 0x07020100;
constexpr uint32_t kStartPollingScalars = 0x08010100;

// The same entry type carries inputs and outputs, so const is dropped here.
xrpc_arg buffer(const void* address, size_t length) {
  xrpc_arg arg{};
  arg.buf.ptr = const_cast<void*>(address);
  arg.buf.len = length;
  return arg;
}

// Methods whose only output is "res".
int invokeForResult(uint64_t remoteHandle, uint32_t scalars, xrpc_arg* args, const int32_t& answer, int32_t* res) {
  const int status = xhandle64_invoke(remoteHandle, scalars, args);
  // answer refers to the caller's local that an entry in args points at, so reading it after the
  // invoke sees what the skeleton wrote.
  if (status == XRPC_SUCCESS && res != nullptr) *res = answer;
  return status;
}

}  // namespace

int ume_open(const char* uri, uint64_t* remoteHandle) { return xhandle64_open(uri, remoteHandle); }

int ume_close(uint64_t remoteHandle) { return xhandle64_close(remoteHandle); }

int ume_transport_config(uint64_t remoteHandle, const void* inputs, uint32_t inputsLength, void* outputs,
                         uint32_t outputsLength, int32_t* res) {
  // The first input carries both lengths as two words, e.g. {16, 32} for 16 bytes in and 32 out,
  // ahead of the buffers themselves.
  const uint32_t lengths[2] = {inputsLength, outputsLength};
  int32_t answer = 0;
  xrpc_arg args[4] = {buffer(lengths, sizeof(lengths)), buffer(inputs, inputsLength), buffer(&answer, sizeof(answer)),
                      buffer(outputs, outputsLength)};
  return invokeForResult(remoteHandle, kConfigScalars, args, answer, res);
}

int ume_transport_teardown(uint64_t remoteHandle, int32_t* res) {
  int32_t answer = 0;
  xrpc_arg args[1] = {buffer(&answer, sizeof(answer))};
  return invokeForResult(remoteHandle, kTeardownScalars, args, answer, res);
}

int ume_transport_run(uint64_t remoteHandle, const void* inputs, uint32_t inputsLength, void* inouts,
                      uint32_t inoutsLength, void* outputs, uint32_t outputsLength, int32_t* res) {
  // Each in-and-out buffer travels both ways, so its length stands twice.
  const uint32_t lengths[5] = {inputsLength, inoutsLength, inoutsLength, outputsLength, outputsLength};
  int32_t answer = 0;
  xrpc_arg args[7] = {buffer(lengths, sizeof(lengths)), buffer(inputs, inputsLength),    buffer(inouts, inoutsLength),
                      buffer(outputs, outputsLength),   buffer(&answer, sizeof(answer)), buffer(inouts, inoutsLength),
                      buffer(outputs, outputsLength)};
  return invokeForResult(remoteHandle, kRunScalars, args, answer, res);
}

int ume_transport_dmahandles(uint64_t remoteHandle, uint8_t op, int32_t fd, uint32_t offset, uint32_t size,
                             uint32_t* moxVa, int32_t* res) {
  // Registration comes before any packing, so a refused fd costs no invoke and leaves moxVa and
  // res as they were.
  if (xregister_dma_handle(fd, size) != XRPC_SUCCESS) return kDmaRegistrationFailed;
  struct {
    uint32_t moxVa;
    int32_t res;
  } answer{0, 0};
  static_assert(sizeof(answer) == 8, "moxVa and res travel as two words");
  // The third entry starts zeroed and is then filled as a DMA handle, not a buffer.
  xrpc_arg args[3] = {buffer(&op, sizeof(op)), buffer(&answer, sizeof(answer)), {}};
  args[2].dma.fd = fd;
  args[2].dma.offset = offset;
  const int status = xhandle64_invoke(remoteHandle, kDmaHandlesScalars, args);
  if (status == XRPC_SUCCESS) {
    if (moxVa != nullptr) *moxVa = answer.moxVa;
    if (res != nullptr) *res = answer.res;
  }
  return status;
}

int ume_transport_clean_dmahandles(uint64_t remoteHandle, uint8_t op, uint32_t fd, uint32_t offset, uint32_t size,
                                   uint32_t moxVa, int32_t* res) {
  // {op, three bytes of padding, fd, offset, size, moxVa}
  uint8_t request[20] = {};
  // Bytes 1 to 3 stay zero from the initializer; the four words start at byte 4, giving 4 + 16 =
  // 20 bytes.
  request[0] = op;
  const uint32_t words[4] = {fd, offset, size, moxVa};
  std::memcpy(request + 4, words, sizeof(words));
  int32_t answer = 0;
  xrpc_arg args[2] = {buffer(request, sizeof(request)), buffer(&answer, sizeof(answer))};
  return invokeForResult(remoteHandle, kCleanDmaHandlesScalars, args, answer, res);
}

int ume_transport_execute_dmahandles(uint64_t remoteHandle, const int32_t* buffers, uint32_t count, int32_t* res) {
  int32_t answer = 0;
  // The list holds count int32 entries and is sized in size_t, so a count of 3 gives 12 bytes.
  xrpc_arg args[3] = {buffer(&count, sizeof(count)), buffer(buffers, static_cast<size_t>(count) * sizeof(int32_t)),
                      buffer(&answer, sizeof(answer))};
  return invokeForResult(remoteHandle, kExecuteDmaHandlesScalars, args, answer, res);
}

int ume_transport_execute_fasterIpc_start_polling(uint64_t remoteHandle, uint32_t fd, uint64_t queueId, int32_t* res) {
  // {fd, four bytes of padding, queueId}
  uint8_t request[16] = {};
  // fd fills bytes 0 to 3 and queueId bytes 8 to 15, which puts the 64-bit id on an eight-byte
  // boundary; bytes 4 to 7 stay zero.
  std::memcpy(request, &fd, sizeof(fd));
  std::memcpy(request + 8, &queueId, sizeof(queueId));
  int32_t answer = 0;
  xrpc_arg args[2] = {buffer(request, sizeof(request)), buffer(&answer, sizeof(answer))};
  return invokeForResult(remoteHandle, kStartPollingScalars, args, answer, res);
}

}  // namespace ume::moxstub
