/*
 * Keeps the saver's per-context and per-graph naming state and the tensor registrations behind it.
 * A context declares each graph's variable in the shared Saver, hands out tensor variable names
 * from its own counter, and records each registered tensor id with the variable holding it, while
 * the ids themselves come from one process-wide counter. Graphs draw tensor names from their own
 * counter but register and look up tensors through their context. Marks with dropTensorNamesSince,
 * forgetGraph and unregisterTensor let a failing call take back what it made.
 */
#include "Tools/Saver/SaverObjects.hpp"

#include <atomic>

#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/Saver.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "api/UmeError.h"

namespace ume::saver {

namespace {

// Tensor ids are unique across the process, whichever context holds them.
std::atomic<uint32_t> g_tensorIdCounter{1};

// owner name, "_tensor_", the owner's counter; a taken name is skipped.
const std::string& makeOwnedTensorName(Saver& saver, const std::string& owner, uint32_t& counter,
                                       std::list<std::string>& names) {
  // Each try uses up a counter value: with owner "ctx" at counter 0 and "ctx_tensor_0" taken, the
  // loop ends on "ctx_tensor_1" with the counter at 2.
  std::string name;
  do {
    name = owner + "_tensor_" + std::to_string(counter++);
  } while (saver.isTakenOrDerived(name));
  saver.declare(name);
  // List nodes never move, so the returned reference stays valid until dropOwnedTensorNames pops
  // this entry.
  names.push_back(std::move(name));
  return names.back();
}

void dropOwnedTensorNames(const TensorNameMark& mark, uint32_t& counter, std::list<std::string>& names) noexcept {
  // Counter and list go back to the mark; names made before it keep their place, since only the
  // tail past mark.count is popped.
  counter = mark.counter;
  while (names.size() > mark.count) names.pop_back();
}

}  // namespace

SaverContext::SaverContext(Saver& saver, std::string name) : m_saver(saver), m_name(std::move(name)) {}

std::string SaverContext::graphVariableName(const std::string& graphName) const {
  return m_name + "_" + sanitizeIdentifier(graphName);
}

uint64_t SaverContext::createGraph(const std::string& graphName) {
  const std::string wanted = graphVariableName(graphName);
  // The set holds the unsuffixed name, the same form findGraphByName compares against.
  m_graphNames.insert(wanted);
  // Only a name that is itself taken moves: what derives from a graph's
  // variable is made unique where it is made.
  std::string variable = m_saver.isTaken(wanted) ? m_saver.makeUniqueName(wanted) : wanted;
  m_saver.declare(variable);
  return m_graphs.insert(std::make_shared<SaverGraph>(*this, std::move(variable), graphName));
}

std::shared_ptr<SaverGraph> SaverContext::getGraph(uint64_t handle) const { return m_graphs.lookup(handle); }

void SaverContext::forgetGraph(uint64_t handle, const std::string& graphVariable) noexcept {
  const std::shared_ptr<SaverGraph> graph = m_graphs.lookup(handle);
  if (!graph) return;
  m_graphNames.erase(graphVariable);
  // graph->name() is the declared variable, which carries a suffix when the wanted name was taken.
  m_saver.undeclare(graph->name());
  m_graphs.erase(handle);
}

uint64_t SaverContext::findGraphByName(const std::string& variableName) const {
  return m_graphs.findIf([&](uint64_t, const std::shared_ptr<SaverGraph>& graph) {
    return graphVariableName(graph->graphName()) == variableName;
  });
}

const std::string& SaverContext::makeTensorName() {
  return makeOwnedTensorName(m_saver, m_name, m_tensorCounter, m_tensorNames);
}

void SaverContext::dropTensorNamesSince(const TensorNameMark& mark) noexcept {
  dropOwnedTensorNames(mark, m_tensorCounter, m_tensorNames);
}

uint64_t SaverContext::registerTensor(Ume_Tensor_t* tensor, const std::string& variableName) {
  uint32_t id = 0;
  const uint64_t status = registerTensor(*tensor, variableName, id);
  // The id goes into the application's record only on success and only for a version-1 record.
  if (status == UME_SUCCESS && tensor->version == UME_TENSOR_VERSION_1) tensor->v1.id = id;
  return status;
}

void SaverContext::unregisterTensor(const Ume_Tensor_t& tensor, uint32_t id) noexcept {
  const char* name = tensor.version == UME_TENSOR_VERSION_1 ? tensor.v1.name : nullptr;
  // An id this context never registered leaves the names and the counter untouched.
  if (m_tensorIds.erase(id) == 0) return;
  if (name != nullptr) {
    auto registered = m_registeredNames.find(name);
    if (registered != m_registeredNames.end()) m_registeredNames.erase(registered);
  }
  uint32_t next = id + 1;
  // The counter is wound back only while it still stands one past this id: id 7 with the counter
  // at 8 returns it to 7; if another call has taken 8 meanwhile, it stays at 9.
  g_tensorIdCounter.compare_exchange_strong(next, id);
}

uint64_t SaverContext::registerTensor(const Ume_Tensor_t& tensor, const std::string& variableName, uint32_t& id) {
  const char* name = tensor.version == UME_TENSOR_VERSION_1 ? tensor.v1.name : nullptr;
  // fetch_add gives each call its own id even across threads; the id is taken before any check
  // below.
  id = g_tensorIdCounter.fetch_add(1);
  if (m_tensorIds.count(id) != 0) {
    // Only reachable once the 32-bit counter has wrapped.
    if (name != nullptr && m_registeredNames.count(name) != 0) {
      saverLog(UME_LOG_LEVEL_ERROR, "Tensor with name %s already exists in the context.\n", name);
      return UME_TENSOR_ERROR_ALREADY_EXISTS;
    }
    saverLog(UME_LOG_LEVEL_ERROR, "Tensor name hash collision occurred, tensor with name %s must be renamed.\n",
             name != nullptr ? name : "");
    return UME_TENSOR_ERROR_NAME_HASH_COLLISION;
  }
  m_tensorIds.emplace(id, variableName);
  if (name != nullptr) {
    try {
      m_registeredNames.insert(name);
    } catch (...) {
      // Removing the map entry keeps the id map and the name multiset in step when the name insert
      // throws.
      m_tensorIds.erase(id);
      throw;
    }
  }
  return UME_SUCCESS;
}

const std::string* SaverContext::findTensorName(uint32_t id) const {
  auto entry = m_tensorIds.find(id);
  // The pointer refers into the map and lasts until that id is unregistered.
  return entry == m_tensorIds.end() ? nullptr : &entry->second;
}

SaverGraph::SaverGraph(SaverContext& context, std::string name, std::string graphName)
    : m_context(context), m_name(std::move(name)), m_graphName(std::move(graphName)) {}

void SaverGraph::dropTensorNamesSince(const TensorNameMark& mark) noexcept {
  dropOwnedTensorNames(mark, m_tensorCounter, m_tensorNames);
}

const std::string& SaverGraph::makeTensorName() {
  // Names are built from the graph's variable but declared in the context's Saver, so they must
  // not clash with any other declaration there.
  return makeOwnedTensorName(m_context.saver(), m_name, m_tensorCounter, m_tensorNames);
}

}  // namespace ume::saver
