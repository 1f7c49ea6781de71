/*
 * Connects a graph node to an op package. The node mirrors each input, output and param into heap
 * records that it owns. It keeps a package-visible node record whose arrays point into those
 * lists, and it maps each tensor record back to its graph tensor id. makeOpPkgNode sets the op
 * config, asks the package to validate it and runs configure, which builds the records. prepare
 * then obtains an implementation from the package. execute refreshes the data pointers, runs the
 * implementation, runs the node callback and releases the inputs' consumers. release frees the
 * implementation and the records exactly once.
 */
#include "CPU/src/OpPkgNode.hpp"

#include <cstddef>
#include <cstring>
#include <new>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuOpPackage.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "common/Logger.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// Names missing from the op config are stored as empty text, so the package node's name pointers
// are never null.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The scalar's 8-byte value union read as T (the union starts with the
// narrow members, so the low bytes come first on our little-endian targets).
template <typename T>
T scalarBitsAs(const Ume_Scalar_t& scalar) {
  // The assertion checks that T fits between floatValue and the end of the scalar.
  static_assert(sizeof(T) <= sizeof(Ume_Scalar_t) - offsetof(Ume_Scalar_t, floatValue), "fits the value union");
  T value;
  // The bytes are copied out instead of reading a union member, so the first sizeof(T) bytes of
  // the value are reinterpreted without type-punning.
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&scalar) + offsetof(Ume_Scalar_t, floatValue),
              sizeof value);
  return value;
}

template <typename T>
Ume_ErrorHandle_t newRecord(T*& out) {
  // The nothrow form is value-initialised, so an allocation failure becomes MEM_ALLOC instead of
  // an exception.
  out = new (std::nothrow) T{};
  return out != nullptr ? UME_SUCCESS : UME_COMMON_ERROR_MEM_ALLOC;
}

void deleteParam(OpPkgParam* param) {
  if (param == nullptr) return;
  // This also works on a half-built param, because deleting a null name or null tensor does
  // nothing.
  if (param->kind == OP_PKG_PARAM_TENSOR) delete param->tensor;
  delete[] param->name;
  delete param;
}

}  // namespace

Ume_ErrorHandle_t toOpPkgDataType(Ume_DataType_t dataType, Ume_DataType_t& out) {
  switch (dataType) {
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_FLOAT_32:
    case UME_DATATYPE_BOOL_8: out = dataType; return UME_SUCCESS;
    case UME_DATATYPE_UFIXED_POINT_8:
      // Packages get the plain integer type; the quantization travels along.
      out = UME_DATATYPE_UINT_8;
      return UME_SUCCESS;
    // Any other type is rejected with a general error, including the 16-bit and 64-bit integers
    // that scalars accept.
    default: return UME_COMMON_ERROR_GENERAL;
  }
}

// Every scalar is widened to double. 64-bit integers above 2^53 can lose precision, for example
// 2^53 + 1 becomes 2^53. An unlisted type is read as float.
double opPkgScalarValue(const Ume_Scalar_t& scalar) {
  switch (scalar.dataType) {
    case UME_DATATYPE_INT_8: return scalarBitsAs<int8_t>(scalar);
    case UME_DATATYPE_INT_16: return scalarBitsAs<int16_t>(scalar);
    case UME_DATATYPE_INT_32: return scalarBitsAs<int32_t>(scalar);
    case UME_DATATYPE_INT_64: return static_cast<double>(scalarBitsAs<int64_t>(scalar));
    case UME_DATATYPE_UINT_8:
    // A BOOL_8 scalar is read as its byte, so a stored 1 becomes 1.0.
    case UME_DATATYPE_BOOL_8: return scalarBitsAs<uint8_t>(scalar);
    case UME_DATATYPE_UINT_16: return scalarBitsAs<uint16_t>(scalar);
    case UME_DATATYPE_UINT_32: return scalarBitsAs<uint32_t>(scalar);
    case UME_DATATYPE_UINT_64: return static_cast<double>(scalarBitsAs<uint64_t>(scalar));
    case UME_DATATYPE_FLOAT_32: return scalarBitsAs<float>(scalar);
    case UME_DATATYPE_FLOAT_64: return scalarBitsAs<double>(scalar);
    default: return scalarBitsAs<float>(scalar);
  }
}

void deepCopyQuantizeParams(OpPkgTensor& record, const Ume_QuantizeParams_t& source) {
  Ume_QuantizeParams_t& target = record.quantizeParams;
  target.encodingDefinition = source.encodingDefinition;
  target.quantizationEncoding = source.quantizationEncoding;
  // An undefined encoding definition copies only the two tags.
  if (source.encodingDefinition != UME_DEFINITION_DEFINED) return;
  switch (source.quantizationEncoding) {
    case UME_QUANTIZATION_ENCODING_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: target = source; break;  // the values, arrays shared
    // For the other encodings only the two tags are copied.
    default: break;
  }
}

void deepCopyQuantizeParams(OpPkgTensor& record, CpuTensor& tensor) {
  Ume_Tensor_t api = defaultTensorRecord();
  (void)tensor.getApiTensor(api);
  deepCopyQuantizeParams(record, api.v1.quantizeParams);
}

Ume_ErrorHandle_t deepCopyOpPkgTensor(std::shared_ptr<CpuTensor> tensor, OpPkgTensor& record) {
  // A null tensor, such as an id the graph does not know, is reported as an invalid handle.
  UME_API_ENSURE(tensor, "tensor", UME_GRAPH_ERROR_INVALID_HANDLE);
  // A package's tensor record cannot say "absent": a NULL tensor has no
  // memory, and a package would read or write through a null pointer.
  if (tensor->getType() == UME_TENSOR_TYPE_NULL) {
    log::logMessage(0, UME_LOG_LEVEL_ERROR, "Tensor with ID: %u is of type NULL; op packages take no absent operands",
                    tensor->getId());
    return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
  }
  Ume_DataType_t dataType = UME_DATATYPE_UNDEFINED;
  // Data types that packages do not take end the copy with a general error.
  UME_API_ENSURE(toOpPkgDataType(tensor->getDataType(), dataType) == UME_SUCCESS, "status == UME_SUCCESS",
                 UME_COMMON_ERROR_GENERAL);
  record.reserved = 0;
  record.dataType = dataType;
  record.rank = tensor->getRank();
  // Shared with the graph tensor: packages read, never write, dimensions.
  record.dimensions = const_cast<uint32_t*>(tensor->getDimensions());
  // maxDimensions is the same array as dimensions.
  record.maxDimensions = record.dimensions;
  // This is the tensor's current data; acquireTensorMemory reads it again before every execute.
  record.data = tensor->getData();
  deepCopyQuantizeParams(record, *tensor);
  return UME_SUCCESS;
}

OpPkgNode::OpPkgNode(const Ume_OpConfig_t& opConfig, std::shared_ptr<CpuOpPackage> package)
    : m_packageNode(std::make_shared<UmeOpPackage_Node_t>()), m_package(std::move(package)) {
  if (opConfig.version == UME_OPCONFIG_VERSION_1) {
    m_name = textOrEmpty(opConfig.v1.name);
    m_typeName = textOrEmpty(opConfig.v1.typeName);
    m_packageName = textOrEmpty(opConfig.v1.packageName);
  }
  // The package record points at the node's own strings, so those strings must not change while
  // the record is in use.
  m_packageNode->name = m_name.c_str();
  m_packageNode->packageName = m_packageName.c_str();
  m_packageNode->typeName = m_typeName.c_str();
  // Never more than one implementation; reserving here keeps prepare from
  // allocating after the package has handed one out.
  m_opPkgOpImpl.reserve(1);
}

OpPkgNode::~OpPkgNode() { releaseOnce(); }

// Validation is left entirely to the package.
Ume_ErrorHandle_t OpPkgNode::validate(Ume_OpConfig_t opConfig) {
  return m_package->interface().validateOpConfig(opConfig);
}

Ume_ErrorHandle_t OpPkgNode::configure() {
  // Inputs, outputs and params are added in that order, and the first failure stops configuration.
  // Records already added stay owned by the node and are freed at release.
  for (uint32_t i = 0; i < m_opConfig.numOfInputs; ++i) {
    const Ume_ErrorHandle_t status = addInputTensor(getGraphTensor(m_graphHandle, m_opConfig.inputTensors[i].v1.id));
    if (status != UME_SUCCESS) return status;
  }
  for (uint32_t i = 0; i < m_opConfig.numOfOutputs; ++i) {
    const Ume_ErrorHandle_t status = addOutputTensor(getGraphTensor(m_graphHandle, m_opConfig.outputTensors[i].v1.id));
    if (status != UME_SUCCESS) return status;
  }
  for (uint32_t i = 0; i < m_opConfig.numOfParams; ++i) {
    const Ume_ErrorHandle_t status = addParam(m_opConfig.params[i]);
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t OpPkgNode::addTensor(std::shared_ptr<CpuTensor> tensor, std::vector<OpPkgTensor*>& list,
                                       TensorIds& ids) {
  std::unique_ptr<OpPkgTensor> record(new (std::nothrow) OpPkgTensor{});
  // The unique_ptr frees the record if the copy fails or the push below throws.
  if (!record) return UME_COMMON_ERROR_MEM_ALLOC;
  const Ume_ErrorHandle_t status = deepCopyOpPkgTensor(tensor, *record);
  if (status != UME_SUCCESS) return status;
  // The record is pushed before ownership moves to the list, so a throwing push_back cannot leak
  // it.
  list.push_back(record.get());
  OpPkgTensor* owned = record.release();
  // This map lets acquireTensorMemory and finishExecute find the graph tensor that belongs to a
  // record.
  ids[owned] = tensor->getId();
  // The package record is synced after every add, because push_back may have reallocated the list.
  syncPackageNode();
  return UME_SUCCESS;
}

Ume_ErrorHandle_t OpPkgNode::addInputTensor(std::shared_ptr<CpuTensor> tensor) {
  return addTensor(std::move(tensor), m_inputs, m_inputIds);
}

Ume_ErrorHandle_t OpPkgNode::addOutputTensor(std::shared_ptr<CpuTensor> tensor) {
  return addTensor(std::move(tensor), m_outputs, m_outputIds);
}

Ume_ErrorHandle_t OpPkgNode::addParam(Ume_Param_t param) {
  OpPkgParam* record = nullptr;
  if (newRecord(record) != UME_SUCCESS) return UME_COMMON_ERROR_MEM_ALLOC;
  // The custom deleter frees the partly built param on every early return below.
  std::unique_ptr<OpPkgParam, void (*)(OpPkgParam*)> owned(record, deleteParam);
  const char* name = textOrEmpty(param.name);
  const size_t length = std::strlen(name);
  // The name is copied, so the package sees a string owned by the node.
  record->name = new (std::nothrow) char[length + 1];
  if (record->name == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
  std::memcpy(record->name, name, length + 1);

  if (param.paramType == UME_PARAMTYPE_TENSOR) {
    record->kind = OP_PKG_PARAM_TENSOR;
    if (newRecord(record->tensor) != UME_SUCCESS) return UME_COMMON_ERROR_MEM_ALLOC;
    const uint32_t id = recordId(param.tensorParam);
    const Ume_ErrorHandle_t status = deepCopyOpPkgTensor(getGraphTensor(m_graphHandle, id), *record->tensor);
    if (status != UME_SUCCESS) return status;
  } else {
    record->kind = OP_PKG_PARAM_SCALAR;
    record->scalar = opPkgScalarValue(param.scalarParam);
  }
  // The param is pushed before ownership is released, so a throwing push_back is still covered by
  // the deleter.
  m_params.push_back(record);
  owned.release();
  syncPackageNode();
  return UME_SUCCESS;
}

void OpPkgNode::syncPackageNode() {
  // Lists may have reallocated: the record follows them, null while empty.
  m_packageNode->numOfParams = static_cast<uint32_t>(m_params.size());
  m_packageNode->params = m_params.empty() ? nullptr : m_params.data();
  m_packageNode->numOfInputs = static_cast<uint32_t>(m_inputs.size());
  m_packageNode->inputTensors = m_inputs.empty() ? nullptr : m_inputs.data();
  m_packageNode->numOfOutputs = static_cast<uint32_t>(m_outputs.size());
  m_packageNode->outputTensors = m_outputs.empty() ? nullptr : m_outputs.data();
}

void OpPkgNode::freeOpImpl(OpPkgOpImpl* handedOut) const {
  // The package's status is of no use here: the implementation is gone
  // either way as far as the node is concerned.
  (void)m_package->interface().freeOpImpl(handedOut);
}

Ume_ErrorHandle_t OpPkgNode::prepare() {
  // A node that has been released is refused here, so it is never given a new implementation.
  if (m_released) return UME_GRAPH_ERROR_INVALID_ARGUMENT;  // released nodes are never run again
  OpPkgOpImpl* handedOut = nullptr;
  const Ume_ErrorHandle_t status = m_package->interface().createOpImpl(nullptr, m_packageNode.get(), &handedOut);
  if (status != UME_SUCCESS) return status;
  // The package reported success but gave no implementation or no function. Whatever it did hand
  // out is returned to it.
  if (handedOut == nullptr || handedOut->function == nullptr) {
    log::logCheckFailed("opImpl != nullptr");
    if (handedOut != nullptr) freeOpImpl(handedOut);
    return UME_COMMON_ERROR_GENERAL;
  }
  // A graph finalized again replaces the implementation of the earlier
  // finalize instead of running both.
  for (const OpImplEntry& earlier : m_opPkgOpImpl) freeOpImpl(earlier.handedOut);
  m_opPkgOpImpl.clear();
  // The handed-out pointer is kept so it can be freed, and a copy of the implementation is kept so
  // it can be called.
  m_opPkgOpImpl.push_back({handedOut, *handedOut});
  return UME_SUCCESS;
}

// The result is null when the record has no id or the id is no longer registered with the graph.
std::shared_ptr<CpuTensor> OpPkgNode::graphTensorOf(const TensorIds& ids, const OpPkgTensor* record) const {
  auto entry = ids.find(record);
  if (entry == ids.end()) return nullptr;
  return getGraphTensor(m_graphHandle, entry->second);
}

Ume_ErrorHandle_t OpPkgNode::acquireTensorMemory() {
  for (OpPkgTensor* record : m_inputs) {
    // Input data pointers are read again on every execute, so the package sees each tensor's
    // current memory.
    if (std::shared_ptr<CpuTensor> tensor = graphTensorOf(m_inputIds, record)) record->data = tensor->getData();
  }
  for (OpPkgTensor* record : m_outputs) {
    std::shared_ptr<CpuTensor> tensor = graphTensorOf(m_outputIds, record);
    if (!tensor) continue;
    // Only NATIVE outputs acquire memory here; other output types use whatever memory the tensor
    // already has.
    if (tensor->getType() == UME_TENSOR_TYPE_NATIVE) {
      const Ume_ErrorHandle_t status = tensor->acquireMemory(m_graphHandle);
      if (status != UME_SUCCESS) return status;
    }
    record->data = tensor->getData();
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t OpPkgNode::execute() {
  // Executing before prepare has run counts as an unfinalized graph.
  UME_API_ENSURE(!m_opPkgOpImpl.empty(), "m_opPkgOpImpl.size()", UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  Ume_ErrorHandle_t status = acquireTensorMemory();
  if (status != UME_SUCCESS) return status;
  for (const OpImplEntry& entry : m_opPkgOpImpl) {
    status = entry.impl.function(entry.impl.data);
    if (status != UME_SUCCESS) return status;
  }
  return finishExecute();
}

Ume_ErrorHandle_t OpPkgNode::finishExecute() {
  std::shared_ptr<CpuGraph> graph = lookupGraph(m_graphHandle);
  UME_API_ENSURE(graph, "umeGraph", UME_GRAPH_ERROR_INVALID_HANDLE);
  // The node callback runs before the inputs are released, so a failing callback leaves every
  // input's consumer count untouched.
  const Ume_ErrorHandle_t status = runNodeCallback(*graph, "status == UME_GRAPH_NO_ERROR");
  if (status != UME_SUCCESS) return status;
  for (const OpPkgTensor* record : m_inputs) {
    // Each input tensor the graph still knows drops this node as a consumer.
    if (std::shared_ptr<CpuTensor> tensor = graphTensorOf(m_inputIds, record)) tensor->releaseConsumer(m_graphHandle);
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t OpPkgNode::release() {
  releaseOnce();
  return UME_SUCCESS;
}

void OpPkgNode::releaseOnce() {
  // The flag makes this idempotent, so an explicit release followed by destruction frees
  // everything once.
  if (m_released) return;
  m_released = true;
  // Implementations are freed first, while the records they were created from still exist.
  for (const OpImplEntry& entry : m_opPkgOpImpl) freeOpImpl(entry.handedOut);
  m_opPkgOpImpl.clear();
  // The package must not see the records after they are gone.
  for (OpPkgTensor* record : m_inputs) delete record;
  for (OpPkgTensor* record : m_outputs) delete record;
  for (OpPkgParam* param : m_params) deleteParam(param);
  m_inputs.clear();
  m_outputs.clear();
  m_params.clear();
  m_inputIds.clear();
  m_outputIds.clear();
  // After syncing, the package record shows zero counts and null arrays.
  syncPackageNode();
  freeNodeOpConfigArrays(m_opConfig, m_allocator);
  // The counts are reset because freeing the arrays does not change them.
  m_opConfig.numOfParams = 0;
  m_opConfig.numOfInputs = 0;
  m_opConfig.numOfOutputs = 0;
}

util::Return<std::shared_ptr<IUmeNode>> makeOpPkgNode(Ume_OpConfig_t opConfig, std::shared_ptr<CpuOpPackage> package,
                                                      uint64_t graphHandle) {
  // A missing package is reported as not found. On any later failure the node is dropped, and its
  // destructor frees whatever configure built.
  if (!package) return {UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND};
  auto node = std::make_shared<OpPkgNode>(opConfig, std::move(package));
  Ume_ErrorHandle_t status = node->setOpConfig(opConfig, graphHandle);
  if (status != UME_SUCCESS) return {status};
  status = node->validate(opConfig);
  if (status != UME_SUCCESS) return {status};
  status = node->configure();
  if (status != UME_SUCCESS) return {status};
  return {UME_SUCCESS, std::move(node)};
}

}  // namespace ume::cpu
