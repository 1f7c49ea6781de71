// Host-side client functions of the accelerator skeleton's remote methods:
// each packs its arguments into the argument entries of one invoke. They
// return the RPC library's status and copy the skeleton's output words to
// the caller only when that status is 0.
#pragma once

#include <cstdint>

namespace ume::moxstub {

int ume_open(const char* uri, uint64_t* remoteHandle);
int ume_close(uint64_t remoteHandle);
int ume_transport_config(uint64_t remoteHandle, const void* inputs, uint32_t inputsLength, void* outputs,
                         uint32_t outputsLength, int32_t* res);
int ume_transport_teardown(uint64_t remoteHandle, int32_t* res);
int ume_transport_run(uint64_t remoteHandle, const void* inputs, uint32_t inputsLength, void* inouts,
                      uint32_t inoutsLength, void* outputs, uint32_t outputsLength, int32_t* res);
// Registers the DMA handle with the RPC library first; a refused
// registration answers kDmaRegistrationFailed without an invoke.
int ume_transport_dmahandles(uint64_t remoteHandle, uint8_t op, int32_t fd, uint32_t offset, uint32_t size,
                             uint32_t* moxVa, int32_t* res);
int ume_transport_clean_dmahandles(uint64_t remoteHandle, uint8_t op, uint32_t fd, uint32_t offset, uint32_t size,
                                   uint32_t moxVa, int32_t* res);
int ume_transport_execute_dmahandles(uint64_t remoteHandle, const int32_t* buffers, uint32_t count, int32_t* res);
int ume_transport_execute_fasterIpc_start_polling(uint64_t remoteHandle, uint32_t fd, uint64_t queueId, int32_t* res);

// The RPC status a failed DMA-handle registration stands for.
constexpr int kDmaRegistrationFailed = 14;

}  // namespace ume::moxstub
