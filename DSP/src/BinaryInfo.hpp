// Deep copy and release of the binary-info record a context binary carries.
// Everything a copy or an unpack allocates comes from malloc, so one release
// serves both.
#pragma once

#include <cstdint>

#include "api/UmeSystemContext.h"

namespace ume::dsp {

// The version-1 body, which a version-2 record begins with.
inline UmeSystemContext_BinaryInfoV1_t& infoV1(UmeSystemContext_BinaryInfo_t& info) { return info.contextBinaryInfoV1; }
inline const UmeSystemContext_BinaryInfoV1_t& infoV1(const UmeSystemContext_BinaryInfo_t& info) {
  return info.contextBinaryInfoV1;
}

// A version-1 tensor with nothing set: type, data type, encodings and memory
// type undefined, everything else 0.
Ume_Tensor_t emptyApiTensor();

// Copies every field and everything pointed to. A graph entry of a version
// other than 1 makes the copy fail while the other entries are still
// copied; the destination is then still to be released with freeBinaryInfo.
bool copyBinaryInfo(UmeSystemContext_BinaryInfo_t& destination, const UmeSystemContext_BinaryInfo_t& source);

// Releases what copyBinaryInfo or an unpack allocated and clears the
// pointers; false for a version other than 1 and 2.
bool freeBinaryInfo(UmeSystemContext_BinaryInfo_t& info);

// Helpers shared with the unpack.
void freeApiTensors(Ume_Tensor_t* tensors, uint32_t count);
void freeGraphInfos(UmeSystemContext_GraphInfo_t* graphs, uint32_t count);
void freePlatformInfo(const UmeDevice_PlatformInfo_t* platform);

}  // namespace ume::dsp
