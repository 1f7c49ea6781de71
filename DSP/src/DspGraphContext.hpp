// The contents of one DSP graph on the host: its ops, the tensors created
// in it, which tensors the ops connect, the graph's inputs and outputs and
// the names of its ops. A graph object owns exactly one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DSP/src/DspOp.hpp"
#include "DSP/src/DspTensor.hpp"

namespace ume::dsp {

class DspContext;

using OpNameMap = std::map<uint32_t, std::string>;

class IDspGraphContext {
public:
  virtual ~IDspGraphContext() = default;
  // In the order the ops were added.
  virtual const std::vector<IDspOp*>& getOps() const = 0;
  // Every known tensor an op uses; its size is the graph record's tensor count.
  virtual const std::set<IDspTensor*>& getTensors() const = 0;
  // App-write tensors used as op inputs, each once, in first-use order.
  virtual const std::vector<IDspTensor*>& getInputTensors() const = 0;
  // App-read tensors used as op outputs, each once, in first-use order.
  virtual const std::vector<IDspTensor*>& getOutputTensors() const = 0;
  virtual uint32_t getContextId() const = 0;
  // The number of graphs the owning context holds.
  virtual size_t getContextData() const = 0;
  // Takes ownership of the op, which already carries its id.
  virtual uint32_t addOpConnections(IDspOp* op) = 0;
  // 0xFFFFFFFF when a native input is not yet produced or used by an earlier op.
  virtual uint32_t checkOpConnection(const IDspOp* op) const = 0;
  // Takes ownership; 0xFFFFFFFF (nothing changed) for a duplicate id.
  virtual uint32_t addTensor(IDspTensor* tensor) = 0;
  // The graph's own tensor with that id, else the context tensor, else null.
  virtual IDspTensor* getTensor(uint32_t id) const = 0;
  virtual const OpNameMap& getOpNames() const = 0;
  virtual void setOpNames(const OpNameMap& names) = 0;
  // Recomputed on each call; valid until the next call.
  virtual const std::vector<IDspTensor*>& getSortedInputs() = 0;
  virtual const std::vector<IDspTensor*>& getSortedOutputs() = 0;
};

class DspGraphContext final : public IDspGraphContext {
public:
  explicit DspGraphContext(DspContext* context) : m_context(context) {}
  ~DspGraphContext() override;
  DspGraphContext(const DspGraphContext&) = delete;
  DspGraphContext& operator=(const DspGraphContext&) = delete;

  const std::vector<IDspOp*>& getOps() const override { return m_ops; }
  const std::set<IDspTensor*>& getTensors() const override { return m_connectedTensors; }
  const std::vector<IDspTensor*>& getInputTensors() const override { return m_inputs; }
  const std::vector<IDspTensor*>& getOutputTensors() const override { return m_outputs; }
  uint32_t getContextId() const override;
  size_t getContextData() const override;
  uint32_t addOpConnections(IDspOp* op) override;
  uint32_t checkOpConnection(const IDspOp* op) const override;
  uint32_t addTensor(IDspTensor* tensor) override;
  IDspTensor* getTensor(uint32_t id) const override;
  const OpNameMap& getOpNames() const override { return m_opNames; }
  void setOpNames(const OpNameMap& names) override { m_opNames = names; }
  const std::vector<IDspTensor*>& getSortedInputs() override;
  const std::vector<IDspTensor*>& getSortedOutputs() override;

private:
  // Created in this graph, or a context tensor of the owning context.
  bool isKnown(IDspTensor* tensor) const;
  void sortByCreation(const std::vector<IDspTensor*>& from, std::vector<IDspTensor*>& to) const;

  OpNameMap m_opNames;
  DspContext* m_context;       // borrowed
  std::vector<IDspOp*> m_ops;  // owned
  std::set<IDspTensor*> m_connectedTensors;
  // A tensor created in this graph (owned) and its place in the order of
  // creation, from 1.
  struct OwnedTensor {
    IDspTensor* tensor;
    uint32_t order;
  };
  // This graph's entry for the tensor; null for a context tensor or one
  // this graph did not create.
  const OwnedTensor* findOwned(const IDspTensor* tensor) const;

  std::unordered_map<uint32_t, OwnedTensor> m_tensorsById;
  std::vector<IDspTensor*> m_inputs;
  std::vector<IDspTensor*> m_outputs;
  std::unordered_set<IDspTensor*> m_listedInputs;   // the tensors of m_inputs
  std::unordered_set<IDspTensor*> m_listedOutputs;  // the tensors of m_outputs
  std::vector<IDspTensor*> m_sortedInputs;
  std::vector<IDspTensor*> m_sortedOutputs;
};

// Null when memory runs out.
IDspGraphContext* createGraphContext(DspContext* context);

}  // namespace ume::dsp
