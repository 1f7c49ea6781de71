/*
 * Serializes a held context into its blob and describes it in a binary info. getBufferSize walks
 * the graphs once over a zero-capacity measuring buffer, writing the same meta and graph records
 * the real pass will write and queueing each graph's serialized size in the cache.
 * writeContextToBuffer then repeats that sequence on the caller's buffer, popping the sizes in the
 * same order and having each graph copy its bytes into the place its record reserved.
 * DspContext::getBinary and getBinaryInfo each take a BinaryWalk through holdForBinary, map a
 * refused or failed hold to an error code, and run their work on that walk. getBinaryInfo measures
 * the blob, then converts context tensors and graphs into API tensors whose storage the
 * BinaryInfoHolder owns.
 */
#include "DSP/src/ContextBlobWriter.hpp"

#include <cstring>
#include <new>

#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/BinaryInfo.hpp"
#include "DSP/src/DspApiEntries.hpp"
#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// Returned by the writing helpers on any failure of their own; getBinary folds every nonzero
// status except kGraphConnectionLost into UME_CONTEXT_ERROR_GET_BINARY_FAILED.
constexpr uint32_t kWriteFailed = 0xFFFFFFFF;
constexpr uint32_t kBackendId = 5;

// Both passes call this first with the same graph count, so the measuring and the real buffer
// advance through identical header bytes; it stops at the first piece that fails.
bool writeMeta(UmeCv2BinaryBuffer& buffer, uint64_t graphCount) {
  if (!buffer.writeBlobVersion()) {
    UME_DSP_LOGE("UME binary blob version write failed\n");
    return false;
  }
  if (!buffer.writeBufferVersion()) {
    UME_DSP_LOGE("Write binary buffer version failed for binary blob\n");
    return false;
  }
  if (!buffer.writeContextMeta(graphCount, kContextMetaValue)) {
    UME_DSP_LOGE("write ContextMeta failed for binary blob\n");
    return false;
  }
  return true;
}

}  // namespace

// infos is resized up front so each entry sits at its tensor's index; a null tensor returns
// kWriteFailed with earlier entries filled and later ones left as resize made them.
uint32_t convertDspTensorsToBlobTensorInfos(const std::vector<IDspTensor*>& tensors,
                                            std::vector<BlobTensorInfo>& infos) {
  infos.resize(tensors.size());
  for (size_t i = 0; i < tensors.size(); ++i) {
    const IDspTensor* tensor = tensors[i];
    if (tensor == nullptr) {
      UME_DSP_LOGE("dspTensors[%u] is null.\n", static_cast<unsigned>(i));
      return kWriteFailed;
    }
    BlobTensorInfo& info = infos[i];
    info.id = tensor->getId();
    info.type = tensor->getType();
    info.dataFormat = tensor->getDataFormat();
    info.dataType = tensor->getDataType();
    info.encodingDefinition = tensor->getEncodingDefinition();
    info.quantizationEncoding = tensor->getQuantizationEncoding();
    info.axis = static_cast<uint32_t>(tensor->getAxis());
    const ScaleOffsetPair* pairs = tensor->getScaleOffsets();
    // A null pair pointer counts as zero pairs, so assign copies nothing; with a non-null pointer
    // and a count of 3, three pairs are copied.
    info.scaleOffsets.assign(pairs, pairs + (pairs != nullptr ? tensor->getNumScaleOffsets() : 0));
    info.dims = tensor->getDimensions();
    info.memType = 0;
  }
  return 0;
}

// reserved is nullptr in the measuring pass; in the writing pass it receives where the graph's
// serializedSize bytes must go.
uint32_t writeGraphToBuffer(UmeCv2BinaryBuffer& buffer, uint32_t serializedSize, IDspGraph& graph, uint8_t** reserved) {
  const std::string name = graph.getName();
  std::vector<BlobTensorInfo> inputs;
  if (convertDspTensorsToBlobTensorInfos(graph.getInputs(), inputs) != 0) {
    UME_DSP_LOGE("Unable to serialize graph %s, InputDef missing\n", name.c_str());
    return kWriteFailed;
  }
  std::vector<BlobTensorInfo> outputs;
  if (convertDspTensorsToBlobTensorInfos(graph.getOutputs(), outputs) != 0) {
    UME_DSP_LOGE("Unable to serialize graph %s, OutputDef missing\n", name.c_str());
    return kWriteFailed;
  }
  // The record is written only after both tensor lists converted, so a failed conversion leaves
  // this call having written no record.
  if (!buffer.writeGraphRecord(name, 0, inputs, outputs, graph.getOpNames(), serializedSize, reserved)) {
    UME_DSP_LOGE("Write graph %s fail.\n", name.c_str());
    return kWriteFailed;
  }
  return 0;
}

// The cache must start empty: leftover sizes would shift every later pop in writeContextToBuffer,
// so they are cleared with a warning.
uint32_t getBufferSize(const BinaryWalk& walk, UmeCv2BinaryBuffer& measuring, GraphSizeCache& cache) {
  if (!cache.empty()) {
    UME_DSP_LOGW("When buffer is measuring, the graph size cache should be empty.\n");
    cache.clear();
  }
  if (!writeMeta(measuring, walk.graphs().size())) {
    UME_DSP_LOGE("write meto info into buffer failed in getBufferSize.\n");
    return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
  }
  for (const auto& [name, graph] : walk.graphs()) {
    if (!graph->isFinalized()) {
      UME_DSP_LOGE("Graph %s is not finalized.\n", name.c_str());
      return UME_CONTEXT_ERROR_NOT_FINALIZED;
    }
    // A size of 0 is a failure because the writing pass reserves exactly this many bytes and later
    // rejects a zero entry too.
    const uint32_t size = graph->getBinarySize();
    if (size == 0) {
      UME_DSP_LOGE("Unable to get serialize graph %s size.\n", name.c_str());
      return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
    }
    // Pushed in walk order, which is the order writeContextToBuffer pops them.
    cache.push_back(size);
    if (writeGraphToBuffer(measuring, size, *graph, nullptr) != 0) {
      UME_DSP_LOGE("Write Graph to buffer failed in getBufferSize.\n");
      return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
    }
  }
  return 0;
}

uint32_t writeContextToBuffer(const BinaryWalk& walk, UmeCv2BinaryBuffer& buffer, GraphSizeCache& cache) {
  // One cached size per graph is required; with 3 graphs and 2 sizes nothing is written and
  // kWriteFailed comes back.
  if (walk.graphs().size() != cache.size()) {
    UME_DSP_LOGE("Function misuse, must first call with a meausring buffer to build the cache\n");
    return kWriteFailed;
  }
  if (!writeMeta(buffer, walk.graphs().size())) {
    UME_DSP_LOGE("write meto info into buffer failed in writeContextToBuffer.\n");
    return kWriteFailed;
  }
  for (const auto& [name, graph] : walk.graphs()) {
    const uint32_t size = cache.front();
    cache.pop_front();
    if (size == 0) {
      UME_DSP_LOGE("Unable to get serialize graph %s size.\n", name.c_str());
      return kWriteFailed;
    }
    uint8_t* reserved = nullptr;
    if (writeGraphToBuffer(buffer, size, *graph, &reserved) != 0) {
      UME_DSP_LOGE("Write Graph to buffer failed in writeContextToBuffer.\n");
      return kWriteFailed;
    }
    // getBinary below writes size bytes through this pointer, so a record that reserved nothing
    // ends the pass.
    if (reserved == nullptr) {
      UME_DSP_LOGE("The ptr which save binary buffer is null.\n");
      return kWriteFailed;
    }
    // The graph's own status is passed up unchanged, so getBinary can tell kGraphConnectionLost
    // from other failures.
    const uint32_t status = graph->getBinary(reserved, size);
    if (status != 0) {
      UME_DSP_LOGE("Graph %s serialization failed\n", name.c_str());
      return status;
    }
  }
  return 0;
}

// The walk lives only for this call, so the hold it stands for ends when the measurement returns.
uint32_t getBufferSize(DspContext& context, UmeCv2BinaryBuffer& measuring, GraphSizeCache& cache) {
  BinaryWalk walk;
  // A refusal becomes not-permitted, a lack of memory a size failure; Held falls through to the
  // measurement.
  switch (context.holdForBinary(walk)) {
    case DspContext::HoldResult::Held: break;
    case DspContext::HoldResult::Refused: return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    case DspContext::HoldResult::NoMemory: return UME_CONTEXT_ERROR_GET_BINARY_SIZE_FAILED;
  }
  return getBufferSize(walk, measuring, cache);
}

uint32_t DspContext::getBinary(void* buffer, uint64_t size) {
  // Checked before the hold, so a bad argument never holds the context.
  if (buffer == nullptr || size == 0) return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  BinaryWalk walk;
  switch (holdForBinary(walk)) {
    case HoldResult::Held: break;
    case HoldResult::Refused: return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    case HoldResult::NoMemory: return UME_CONTEXT_ERROR_GET_BINARY_FAILED;
  }
  return getBinary(walk, buffer, size);
}

uint32_t DspContext::getBinary(const BinaryWalk& walk, void* buffer, uint64_t size) {
  // The whole 64-bit size counts: a size whose low half is 0 is not empty,
  // and one whose low half is large is not large.
  if (buffer == nullptr || size == 0) return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  // A context built from a serialized binary cannot be serialized again.
  if (m_fromBinary) {
    UME_DSP_LOGE("This context is constructed by serialized bin.\n");
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // A fresh cache and a zero-capacity buffer per call: the measured size is the buffer's count
  // after the whole measuring pass.
  GraphSizeCache cache;
  UmeCv2BinaryBuffer measuring(0);
  const uint32_t status = getBufferSize(walk, measuring, cache);
  if (status != 0) {
    UME_DSP_LOGE("Context binary size calculation failed when getBinary\n");
    return status;
  }
  // The caller's size must cover the measured blob; for example 4000 against a measured 4096 is
  // rejected, while 8192 is written with 8192 as the writer's capacity.
  if (size < measuring.size()) {
    UME_DSP_LOGE(
        "Context binary buffer size provided is insufficient.\nPlease allocate larger memory. Please use "
        "UmeContext_getBinarySize to get accurate size needed\n");
    return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
  }
  UmeCv2BinaryBuffer writer(size, buffer, 0);
  const uint32_t written = writeContextToBuffer(walk, writer, cache);
  if (written == 0) return 0;
  // Only a lost connection gets its own code; every other failure collapses to
  // UME_CONTEXT_ERROR_GET_BINARY_FAILED.
  if (written == kGraphConnectionLost) {
    UME_DSP_LOGE("CONN Reset\n");
    return UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
  }
  UME_DSP_LOGE("Context binary write failed\n");
  return UME_CONTEXT_ERROR_GET_BINARY_FAILED;
}

// Visits every array newTensorArray ever made, including those of a conversion that stopped early,
// and releases each element.
BinaryInfoHolder::~BinaryInfoHolder() {
  for (std::vector<Ume_Tensor_t>& tensors : m_tensorArrays) {
    for (Ume_Tensor_t& tensor : tensors) releaseConvertedApiTensor(&tensor);
  }
}

// A deque keeps earlier arrays in place as new ones are added, so data() pointers already stored
// in the info stay valid; elements start as emptyApiTensor.
std::vector<Ume_Tensor_t>& BinaryInfoHolder::newTensorArray(size_t count) {
  m_tensorArrays.emplace_back(count, emptyApiTensor());
  return m_tensorArrays.back();
}

// Kept in a deque for the same reason: the returned c_str stays valid while later names are added.
const char* BinaryInfoHolder::keepName(std::string name) {
  m_names.push_back(std::move(name));
  return m_names.back().c_str();
}

// The count is set before converting, but the pointer is set only once every tensor converted, so
// a failure leaves contextTensors null; no tensors gives 0 and null.
uint32_t convertContextTensorsToBinaryInfo(const BinaryWalk& walk, UmeSystemContext_BinaryInfo_t& info,
                                           BinaryInfoHolder& holder) {
  UmeSystemContext_BinaryInfoV1_t& v1 = infoV1(info);
  const auto& tensors = walk.contextTensors();
  v1.numContextTensors = static_cast<uint32_t>(tensors.size());
  v1.contextTensors = nullptr;
  if (tensors.empty()) return 0;
  std::vector<Ume_Tensor_t>* array = nullptr;
  try {
    array = &holder.newTensorArray(tensors.size());
  } catch (const std::bad_alloc&) {
    UME_DSP_LOGE("Mallc ume context tensors failed.\n");
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // Registered before conversion so the holder knows which array holds the context tensors even if
  // a conversion fails.
  holder.setContextTensors(array);
  size_t i = 0;
  for (const auto& [id, tensor] : tensors) {
    const uint32_t status = convertDspTensorToApiTensor(tensor, &(*array)[i++]);
    if (status != 0) {
      UME_DSP_LOGE("create ume context tensor error.\n");
      return status;
    }
  }
  v1.contextTensors = array->data();
  return 0;
}

namespace {

// Graph tensors carry the names they were created with; a context tensor
// used as a graph input has none in the graph and keeps its decimal id.
uint32_t convertGraphTensors(const std::vector<IDspTensor*>& tensors,
                             const std::unordered_map<uint32_t, std::string>& names, std::vector<Ume_Tensor_t>& out) {
  // out must already have one entry per tensor; the first failing conversion is returned and later
  // entries stay untouched.
  for (size_t i = 0; i < tensors.size(); ++i) {
    const IDspTensor* tensor = tensors[i];
    auto found = tensor != nullptr ? names.find(tensor->getId()) : names.end();
    const uint32_t status = found != names.end()
                                ? convertDspTensorToNamedApiTensor(tensor, &out[i], found->second.c_str())
                                : convertDspTensorToApiTensor(tensor, &out[i]);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

// entries is reassigned to one zeroed GraphInfo per graph; counts and pointers of a graph are
// filled only after both of its arrays converted, and v1.graphs only after every graph did.
uint32_t convertGraphsToBinaryInfo(const BinaryWalk& walk, UmeSystemContext_BinaryInfo_t& info,
                                   BinaryInfoHolder& holder) {
  UmeSystemContext_BinaryInfoV1_t& v1 = infoV1(info);
  const auto& graphs = walk.graphs();
  v1.numGraphs = static_cast<uint32_t>(graphs.size());
  v1.graphs = nullptr;
  std::vector<UmeSystemContext_GraphInfo_t>& entries = holder.graphs();
  try {
    entries.assign(graphs.size(), UmeSystemContext_GraphInfo_t{});
  } catch (const std::bad_alloc&) {
    UME_DSP_LOGE("Mallc ume graphs failed when convert graphs.\n");
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  size_t index = 0;
  for (const auto& [name, graph] : graphs) {
    UmeSystemContext_GraphInfo_t& entry = entries[index++];
    entry.version = UME_SYSTEM_CONTEXT_GRAPH_INFO_VERSION_1;
    UmeSystemContext_GraphInfoV1_t& g = entry.graphInfoV1;
    // Each graph's name map and sorted tensor lists are copies, so the conversion below works on
    // this snapshot.
    const std::unordered_map<uint32_t, std::string> names = graph->getTensorNameMap();
    const std::vector<IDspTensor*> inputs = graph->getSortedInputs();
    const std::vector<IDspTensor*> outputs = graph->getSortedOutputs();
    std::vector<Ume_Tensor_t>* inputArray = nullptr;
    std::vector<Ume_Tensor_t>* outputArray = nullptr;
    try {
      g.graphName = holder.keepName(graph->getName());
      inputArray = &holder.newTensorArray(inputs.size());
    } catch (const std::bad_alloc&) {
      UME_DSP_LOGE("Mallc ume input tensors failed when convert graphs.\n");
      return UME_COMMON_ERROR_MEM_ALLOC;
    }
    uint32_t status = convertGraphTensors(inputs, names, *inputArray);
    if (status != 0) {
      UME_DSP_LOGE("Create ume graph input tensor error.\n");
      return status;
    }
    try {
      outputArray = &holder.newTensorArray(outputs.size());
    } catch (const std::bad_alloc&) {
      UME_DSP_LOGE("Mollc ume output tensors failed when convert graphs.\n");
      return UME_COMMON_ERROR_MEM_ALLOC;
    }
    status = convertGraphTensors(outputs, names, *outputArray);
    if (status != 0) {
      UME_DSP_LOGE("create ume graph output tensor error.\n");
      return status;
    }
    g.numGraphInputs = static_cast<uint32_t>(inputs.size());
    // An empty array gives a null pointer rather than the data() of an empty vector.
    g.graphInputs = inputArray->empty() ? nullptr : inputArray->data();
    g.numGraphOutputs = static_cast<uint32_t>(outputs.size());
    g.graphOutputs = outputArray->empty() ? nullptr : outputArray->data();
  }
  v1.graphs = entries.empty() ? nullptr : entries.data();
  return 0;
}

// Same hold as getBinary, but a lack of memory here maps to UME_COMMON_ERROR_MEM_ALLOC.
uint32_t DspContext::getBinaryInfo(UmeSystemContext_BinaryInfo_t& info, BinaryInfoHolder& holder) {
  BinaryWalk walk;
  switch (holdForBinary(walk)) {
    case HoldResult::Held: break;
    case HoldResult::Refused: return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
    case HoldResult::NoMemory: return UME_COMMON_ERROR_MEM_ALLOC;
  }
  return getBinaryInfo(walk, info, holder);
}

uint32_t DspContext::getBinaryInfo(const BinaryWalk& walk, UmeSystemContext_BinaryInfo_t& info,
                                   BinaryInfoHolder& holder) {
  // Zeroed first so every field not set below reads as zero; a version 2 info with its V1 part
  // filled through infoV1.
  std::memset(&info, 0, sizeof info);
  info.version = UME_SYSTEM_CONTEXT_BINARY_INFO_VERSION_2;
  UmeSystemContext_BinaryInfoV1_t& v1 = infoV1(info);
  v1.backendId = kBackendId;
  const char* buildId = nullptr;
  // A failing build-id lookup is returned as its own status, with only the fields above set.
  const uint32_t buildStatus = static_cast<uint32_t>(api::backendGetBuildId(&buildId));
  if (buildStatus != 0) {
    UME_DSP_LOGE("get build Id failed for getting context binary info.\n");
    return buildStatus;
  }
  v1.buildId = buildId;
  v1.coreApiVersion = kDspCoreApiVersion;
  v1.backendApiVersion = kDspBackendApiVersion;
  v1.reservedString = "";
  v1.extraBlobVersion = Ume_Version_t{0, 0, 0};
  v1.contextBlobVersion = Ume_Version_t{kCv2BlobVersion.major, kCv2BlobVersion.minor, kCv2BlobVersion.patch};
  v1.extraBlobSize = 0;
  v1.extraBlob = nullptr;
  info.contextBinaryInfoV2.platformInfo = nullptr;
  GraphSizeCache cache;
  UmeCv2BinaryBuffer measuring(0);
  // Measured with a throwaway cache and buffer: only the resulting byte count is kept, as
  // contextBlobSize.
  uint32_t status = getBufferSize(walk, measuring, cache);
  if (status != 0) {
    UME_DSP_LOGE("Calculate buffer size failed.\n");
    return status;
  }
  v1.contextBlobSize = measuring.size();
  // Context tensors, then graphs: a failure in either leaves the info partly filled, and the
  // holder still owns whatever was converted so far.
  status = convertContextTensorsToBinaryInfo(walk, info, holder);
  if (status != 0) {
    UME_DSP_LOGE("convert context tensors to binary info failed.\n");
    return status;
  }
  status = convertGraphsToBinaryInfo(walk, info, holder);
  if (status != 0) {
    UME_DSP_LOGE("convert graphs to context binary info failed.\n");
    return status;
  }
  return 0;
}

}  // namespace ume::dsp
