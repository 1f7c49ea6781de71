// libFuzzer target: the DSP context binary as contextCreateFromBinary meets
// it. Each input is read twice: as a whole context binary (container header,
// FlatBuffers verification, binary info and blob), whose blob is then parsed
// when one is found; and as a bare context blob. Every reader must refuse
// what it cannot take without reading outside the input or allocating from
// a count the input cannot hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/Serializer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ume::dsp;
  {
    Serializer serializer;
    if (serializer.deSerialize(data, size) == kSerializerOk) {
      const UmeSystemContext_BinaryInfo_t* info = nullptr;
      serializer.getContextBinaryInfo(&info);
      const uint8_t* blob = nullptr;
      uint64_t blobSize = 0;
      if (serializer.getContextBlob(&blob, &blobSize) == kSerializerOk) {
        std::vector<BlobGraphRecord> graphs;
        readContextBlob(blob, blobSize, graphs, nullptr);
      }
    }
  }
  std::vector<BlobGraphRecord> graphs;
  readContextBlob(data, size, graphs, nullptr);
  return 0;
}
