// The objects behind the saver's handles, and the names under which the
// replay program declares them.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "api/UmeTensor.h"
#include "common/HandleRegistry.hpp"

namespace ume::saver {

class Saver;
class SaverGraph;

// Where an owner's tensor names stood, to take back the names made since.
struct TensorNameMark {
  uint32_t counter = 0;
  size_t count = 0;
};

class SaverContext {
public:
  SaverContext(Saver& saver, std::string name);

  const std::string& name() const { return m_name; }
  Saver& saver() const { return m_saver; }

  // The variable a graph of this name gets: context name, "_", the
  // sanitised graph name. Graph names are told apart by it.
  std::string graphVariableName(const std::string& graphName) const;
  // Makes and registers the graph; its variable is declared at once, with a
  // numeric suffix when another declaration already holds the name.
  uint64_t createGraph(const std::string& graphName);
  std::shared_ptr<SaverGraph> getGraph(uint64_t handle) const;
  // Undoes createGraph for a graph whose creation failed after it: the
  // graph, its name (graphVariableName's) and its variable are free again.
  void forgetGraph(uint64_t handle, const std::string& graphVariable) noexcept;
  // Handle of the first graph whose name gives this variable name (before
  // any suffix), or a handle that names no graph.
  uint64_t findGraphByName(const std::string& variableName) const;
  const std::set<std::string>& getGraphNames() const { return m_graphNames; }

  // context name, "_tensor_", a counter; counters whose name is taken are
  // skipped. The text's storage never moves.
  const std::string& makeTensorName();
  TensorNameMark markTensorNames() const { return {m_tensorCounter, m_tensorNames.size()}; }
  void dropTensorNamesSince(const TensorNameMark& mark) noexcept;
  // Gives the application's record a new process-wide id and remembers
  // which variable holds it. A record without a name is registered unnamed.
  uint64_t registerTensor(Ume_Tensor_t* tensor, const std::string& variableName);
  // The same without writing the record: `id` is the id it is to get.
  uint64_t registerTensor(const Ume_Tensor_t& tensor, const std::string& variableName, uint32_t& id);
  // Takes back a registration whose call failed; the id is handed out
  // again when no later one was.
  void unregisterTensor(const Ume_Tensor_t& tensor, uint32_t id) noexcept;
  const std::string* findTensorName(uint32_t id) const;

  std::string binaryBufferSizeName;

private:
  Saver& m_saver;
  std::string m_name;
  uint32_t m_tensorCounter = 0;
  HandleRegistry<SaverGraph> m_graphs;
  std::set<std::string> m_graphNames;
  std::list<std::string> m_tensorNames;
  // A multiset, so that taking one registration back keeps a namesake's.
  std::multiset<std::string> m_registeredNames;
  std::map<uint32_t, std::string> m_tensorIds;
};

class SaverGraph {
public:
  SaverGraph(SaverContext& context, std::string name, std::string graphName);

  SaverContext& context() const { return m_context; }
  const std::string& name() const { return m_name; }
  const std::string& graphName() const { return m_graphName; }

  const std::string& makeTensorName();
  TensorNameMark markTensorNames() const { return {m_tensorCounter, m_tensorNames.size()}; }
  void dropTensorNamesSince(const TensorNameMark& mark) noexcept;
  uint64_t registerTensor(Ume_Tensor_t* tensor, const std::string& variableName) {
    return m_context.registerTensor(tensor, variableName);
  }
  const std::string* findTensorName(uint32_t id) const { return m_context.findTensorName(id); }

  bool isHandleDeclared() const { return handleDeclared; }

  uint32_t executeCount = 0;
  bool handleDeclared = false;

private:
  SaverContext& m_context;
  std::string m_name;
  std::string m_graphName;
  std::list<std::string> m_tensorNames;
  uint32_t m_tensorCounter = 0;
};

struct SaverDevice {
  std::string name;
};

struct SaverProfile {
  std::string name;
};

}  // namespace ume::saver
