// The execute tensor lists (tag 9 with one tag-7 record per tensor): the
// input list and the output list a graph lays out in RPC memory at finalize
// and reuses for every execute. Each tensor has a data slot aligned to 128
// bytes after the records.
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/DspExecuteTensor.hpp"
#include "DSP/src/DspTensor.hpp"

namespace ume::dsp {

constexpr uint32_t kExecuteListHeaderBytes = 16;
constexpr uint32_t kExecuteTensorFixedBytes = 64;
constexpr uint32_t kExecuteSlotAlignment = 128;

// A slot holds the tensor's data at the shape it has in the list: the data
// type's size times the dimensions, whatever buffer the application gave.
uint32_t executeSlotBytes(const DspExecuteTensor& tensor);

// The prepared form of the tensors: their descriptions and data sizes, no
// application buffer.
std::vector<DspExecuteTensor> buildExecuteTensors(const std::vector<IDspTensor*>& tensors);

uint64_t executeTensorRecordBytes(const DspExecuteTensor& tensor);
// The whole list: records, then the 128-aligned slots; 128 for an empty
// list. Computed in 64 bits; callers refuse a size that does not fit a u32.
uint64_t getExecuteDataSize(const std::vector<DspExecuteTensor>& tensors);

// Writes the whole list into a buffer of getExecuteDataSize bytes (size is
// the header's size field). False when the buffer is too small.
bool writeExecuteData(void* list, uint32_t size, const std::vector<DspExecuteTensor>& tensors);

// Before a run, on lists written for these tensors: each record's memory
// fields, and each input's data into its slot. 0, or 3 when an input's data
// is larger than its slot.
uint32_t copyExecuteData(void* inputList, const std::vector<DspExecuteTensor>& inputs, void* outputList,
                         const std::vector<DspExecuteTensor>& outputs);

// After a successful run: each output slot into the application's buffer
// and the record's scale-offset pairs into the tensor's. 0, or 3 when a
// buffer is larger than its slot.
uint32_t readGraphOutputs(void* outputList, std::vector<DspExecuteTensor>& outputs);

}  // namespace ume::dsp
