// Reads a context blob as the host writes it into a context binary: fields on
// 8-byte boundaries, markers naming the field after them, every length
// checked against the bytes left.
#pragma once

#include <string>
#include <vector>

#include "Platform/DspSkel/ByteView.hpp"

namespace ume::dspskel {

struct BlobGraph {
  std::string name;
  std::vector<uint32_t> inputIds;
  std::vector<uint32_t> outputIds;
  ByteView serialized;  // the skeleton's own serialized form, inside the blob
};

// Throws MalformedRecord on a version, marker or length it cannot accept.
std::vector<BlobGraph> readContextBlob(ByteView blob);

}  // namespace ume::dspskel
