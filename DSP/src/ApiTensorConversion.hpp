// The checks an application tensor passes before the DSP backend takes it,
// and the conversions between Ume_Tensor_t and IDspTensor.
#pragma once

#include <cstdint>
#include <vector>

#include "DSP/src/DspTensor.hpp"
#include "api/UmeTensor.h"

namespace ume::dsp {

// Application tensor kind -> DspTensorType (5 null stays 5); 0x7FFFFFFF for
// a kind the backend does not know.
uint32_t toDspTensorType(uint32_t applicationType);
// DspTensorType -> application kind; UME_TENSOR_TYPE_UNDEFINED otherwise.
uint32_t toApiTensorType(uint32_t dspType);

// Element size in bytes of a data type the backend stores, 0 for others.
uint32_t dspElementSize(uint32_t dataType);

// Element size times the product of the dimensions, computed in 64 bits;
// 0 for a data type without an element size and for a size that does not
// fit a u32 (such a buffer cannot be described to the skeleton).
uint32_t computeDataSize(uint32_t dataType, const std::vector<uint32_t>& dims);
uint32_t computeDataSize(uint32_t dataType, const uint32_t* dims, uint32_t rank);

// 0 when the backend accepts the tensor, UME_TENSOR_ERROR_INVALID_TENSOR_PARAM
// otherwise (with the reason in the log).
uint32_t validateApiTensorInfo(const Ume_Tensor_t& tensor);

// 0 with a new tensor (static data copied in); 7004 when validation fails,
// 1004 for a null out pointer, 1002 when the tensor cannot be made.
uint32_t convertApiTensorToDspTensor(const Ume_Tensor_t& tensor, IDspTensor** out);

// 7004 when validation fails; otherwise the description (no data) of the
// source goes into the version-1 destination. 1004 for a null destination.
uint32_t checkApiTensor(const Ume_Tensor_t& tensor, Ume_Tensor_t* out);

// The DSP tensor described as a version-1 application tensor. Its name and,
// for axis quantization, its pair array are new allocations that
// releaseConvertedApiTensor frees; its dimensions and data are borrowed from
// the DSP tensor. 1004 for a null tensor or out pointer, 7004 for a data
// format other than 0 (the fields filled before it stay).
uint32_t convertDspTensorToApiTensor(const IDspTensor* tensor, Ume_Tensor_t* out);
uint32_t convertDspTensorToNamedApiTensor(const IDspTensor* tensor, Ume_Tensor_t* out, const char* name);
void releaseConvertedApiTensor(Ume_Tensor_t* tensor);

}  // namespace ume::dsp
