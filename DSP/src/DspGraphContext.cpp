/*
 * Holds one graph's host-side contents. addTensor takes ownership of tensors created in the graph
 * and numbers them in creation order. addOpConnections takes each op, records which known tensors
 * it touches, and appends app-write inputs and app-read outputs to the graph's lists on their
 * first use. checkOpConnection tests m_connectedTensors, so it only means something before that
 * op's own addOpConnections, which would connect its inputs. getTensor falls back to the owning
 * context's tensors, and the sorted getters reorder the lists by creation.
 */
#include "DSP/src/DspGraphContext.hpp"

#include <algorithm>
#include <new>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspLog.hpp"

namespace ume::dsp {
namespace {

// Room for extra more elements, grown geometrically: reserving the exact
// size would copy the whole list on every op added.
template <typename T>
void makeRoom(std::vector<T>& list, size_t extra) {
  // Example: size 10, capacity 16, extra 8 gives needed 18, above 16, so it reserves max(18, 32) =
  // 32.
  const size_t needed = list.size() + extra;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

}  // namespace

DspGraphContext::~DspGraphContext() {
  for (IDspOp* op : m_ops) delete op;
  // Only tensors created in this graph are deleted; context tensors stay with the context.
  for (const auto& [id, owned] : m_tensorsById) delete owned.tensor;
}

// With no context the id and the graph count are both 0.
uint32_t DspGraphContext::getContextId() const { return m_context != nullptr ? m_context->getContextId() : 0; }

size_t DspGraphContext::getContextData() const { return m_context != nullptr ? m_context->getGraphCount() : 0; }

const DspGraphContext::OwnedTensor* DspGraphContext::findOwned(const IDspTensor* tensor) const {
  const auto it = m_tensorsById.find(tensor->getId());
  // The pointer must match as well as the id, so another tensor object that shares the id is not
  // taken for this graph's own.
  return it != m_tensorsById.end() && it->second.tensor == tensor ? &it->second : nullptr;
}

bool DspGraphContext::isKnown(IDspTensor* tensor) const {
  if (tensor == nullptr) return false;
  if (findOwned(tensor) != nullptr) return true;
  // A context tensor counts only when the context's lookup by the same id returns this very
  // pointer.
  return m_context != nullptr && m_context->getContextTensor(tensor->getId()) == tensor;
}

uint32_t DspGraphContext::checkOpConnection(const IDspOp* op) const {
  for (IDspTensor* input : op->getInputs()) {
    // Null and non-native inputs are skipped; a native input must have been connected by an
    // earlier op.
    if (input == nullptr || input->getType() != kDspTensorNative) continue;
    if (m_connectedTensors.count(input) == 0) {
      UME_DSP_LOGE("Fail to find op connection for op %llu\n", static_cast<unsigned long long>(input->getId()));
      return 0xFFFFFFFF;
    }
  }
  return 0;
}

uint32_t DspGraphContext::addOpConnections(IDspOp* op) {
  // All or nothing: room is made and every allocating insert done first;
  // a throw takes back what was inserted, and the rest cannot throw.
  const std::vector<IDspTensor*>& inputs = op->getInputs();
  const std::vector<IDspTensor*>& outputs = op->getOutputs();
  makeRoom(m_ops, 1);
  makeRoom(m_inputs, inputs.size());
  makeRoom(m_outputs, outputs.size());
  std::vector<IDspTensor*> connected;
  // Reserved for every input, output and param, so the push_back after a successful set insert
  // cannot throw and leave a tensor connected but outside the rollback.
  connected.reserve(inputs.size() + outputs.size() + op->getParams().size());
  std::vector<IDspTensor*> newInputs;
  std::vector<IDspTensor*> newOutputs;
  newInputs.reserve(inputs.size());
  newOutputs.reserve(outputs.size());
  const auto connect = [&](IDspTensor* tensor) {
    // isKnown rejects null and unknown tensors; one already connected by an earlier op is not
    // recorded, so the rollback erases only what this op added.
    if (isKnown(tensor) && m_connectedTensors.insert(tensor).second) connected.push_back(tensor);
  };
  // The graph's inputs and outputs are listed once each, in first-use order.
  const auto list = [&](IDspTensor* tensor, uint32_t type, std::unordered_set<IDspTensor*>& listed,
                        std::vector<IDspTensor*>& added) {
    if (tensor->getType() == type && isKnown(tensor) && listed.insert(tensor).second) added.push_back(tensor);
  };
  try {
    for (IDspTensor* input : inputs) connect(input);
    for (IDspTensor* output : outputs) connect(output);
    for (const DspOpParam& param : op->getParams()) {
      // Only tensor-typed params connect; a null param.tensor is rejected by isKnown.
      if (param.paramType == UME_PARAMTYPE_TENSOR) connect(param.tensor);
    }
    for (IDspTensor* input : inputs) {
      if (input != nullptr) list(input, kDspTensorAppWrite, m_listedInputs, newInputs);
    }
    for (IDspTensor* output : outputs) {
      if (output != nullptr) list(output, kDspTensorAppRead, m_listedOutputs, newOutputs);
    }
    // The map insert may allocate and so throw; an op with an id already named overwrites that
    // name.
    m_opNames[static_cast<uint32_t>(op->getId())] = op->getName();
  } catch (...) {
    for (IDspTensor* tensor : connected) m_connectedTensors.erase(tensor);
    for (IDspTensor* tensor : newInputs) m_listedInputs.erase(tensor);
    for (IDspTensor* tensor : newOutputs) m_listedOutputs.erase(tensor);
    throw;
  }
  // Outside the try: the capacity reserved above lets these appends go through without
  // reallocating.
  m_ops.push_back(op);
  m_inputs.insert(m_inputs.end(), newInputs.begin(), newInputs.end());
  m_outputs.insert(m_outputs.end(), newOutputs.begin(), newOutputs.end());
  return 0;
}

uint32_t DspGraphContext::addTensor(IDspTensor* tensor) {
  const uint32_t id = tensor->getId();
  if (m_tensorsById.count(id) != 0) {
    UME_DSP_LOGE("Tensor with id %llu already exist in graph context\n", static_cast<unsigned long long>(id));
    return 0xFFFFFFFF;
  }
  // A throw leaves nothing inserted, and the caller keeps the tensor.
  m_tensorsById.emplace(id, OwnedTensor{tensor, static_cast<uint32_t>(m_tensorsById.size() + 1)});
  return 0;
}

IDspTensor* DspGraphContext::getTensor(uint32_t id) const {
  auto it = m_tensorsById.find(id);
  if (it != m_tensorsById.end()) return it->second.tensor;
  // Not created here: the owning context is asked, if there is one.
  return m_context != nullptr ? m_context->getContextTensor(id) : nullptr;
}

void DspGraphContext::sortByCreation(const std::vector<IDspTensor*>& from, std::vector<IDspTensor*>& to) const {
  to = from;
  // Context tensors were never added here: position 0, ahead of the rest.
  auto position = [this](const IDspTensor* tensor) {
    const OwnedTensor* owned = findOwned(tensor);
    return owned == nullptr ? 0u : owned->order;
  };
  // stable_sort keeps tied entries in list order. Example: [B order 3, context tensor, A order 1]
  // becomes [context tensor, A, B].
  std::stable_sort(to.begin(), to.end(),
                   [&](const IDspTensor* a, const IDspTensor* b) { return position(a) < position(b); });
}

// Overwrites the previous sorted list on each call.
const std::vector<IDspTensor*>& DspGraphContext::getSortedInputs() {
  sortByCreation(m_inputs, m_sortedInputs);
  return m_sortedInputs;
}

const std::vector<IDspTensor*>& DspGraphContext::getSortedOutputs() {
  sortByCreation(m_outputs, m_sortedOutputs);
  return m_sortedOutputs;
}

// nothrow new gives null on allocation failure instead of throwing.
IDspGraphContext* createGraphContext(DspContext* context) { return new (std::nothrow) DspGraphContext(context); }

}  // namespace ume::dsp
