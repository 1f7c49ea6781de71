// The graphs the call-order walker (CallOrderWalker.hpp) drives: a small
// graph drawn from the op templates in one of a few forms, built as often as
// the walk needs a copy of it (each copy in a context of its own), bound and
// run; and the reference outputs of a recipe, from a copy built, finalized
// and run in the straight order.
//
// Forms: one template node; a template node followed by a one-input node
// through a NATIVE tensor; a template node with a second node beside it
// reading the same input; and two forms around a context tensor of type
// APP_READWRITE, read by the first node and written by the last (x -> a ->
// NATIVE -> b -> x) or only read (x -> a -> y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/src/UmeCpuGraphConfig.h"
#include "FuzzInput.hpp"
#include "OpTemplates.hpp"
#include "api/UmeInterface.h"

namespace ume::fuzz {

struct OrderRecipe {
  struct Tensor {
    TemplateTensor spec;  // spec.type: the tensor's type in the graph
    bool inContext = false;
  };
  struct Node {
    const OpTemplate* op = nullptr;  // its type and params
    std::vector<size_t> inputs;      // positions in `tensors`
    std::vector<size_t> outputs;
  };
  std::string form;
  std::vector<Tensor> tensors;
  std::vector<Node> nodes;
  // The graph's inputs (APP_WRITE or APP_READWRITE tensors a node reads)
  // and outputs (APP_READ or APP_READWRITE tensors a node writes), as
  // positions in `tensors`, each once, in the order the graph meets them.
  std::vector<size_t> inputs;
  std::vector<size_t> outputs;
  // Two sets of input values, one entry per graph input: the template's
  // values, and the same elements in another order (indices stay in
  // range).
  std::vector<std::vector<uint8_t>> values[2];

  uint64_t bytesOf(size_t tensor) const;
  // The graph input of that tensor, or -1.
  int inputOf(size_t tensor) const;
  std::string describe() const;
};

// Draws a recipe; false when the input names none that can be built.
bool drawOrderRecipe(FuzzInput& in, OrderRecipe& recipe);

// The buffers and records of one execute: one buffer per graph input and
// per graph output. A binding points into a buffer of its own or, where the
// walk shares one, into another binding's.
struct OrderBindings {
  std::vector<std::vector<uint8_t>> inputBuffers;
  std::vector<std::vector<uint8_t>> outputBuffers;
  std::vector<Ume_Tensor_t> inputs;
  std::vector<Ume_Tensor_t> outputs;
  std::vector<uint64_t> outputSizes;  // each output tensor's bytes
  // Inputs whose buffer an output binding shares: written by the run.
  std::vector<bool> inputShared;
  // The bytes an output binding points at, its tensor's size.
  std::vector<uint8_t> outputBytes(size_t output) const;
};

// One copy of a recipe in a context of its own. The context is freed with
// the copy unless the walk freed it.
class OrderGraph {
public:
  OrderGraph(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend, const OrderRecipe& recipe);
  ~OrderGraph();
  OrderGraph(const OrderGraph&) = delete;
  OrderGraph& operator=(const OrderGraph&) = delete;

  // The context, the graph (with `custom` as its configuration when
  // given), every tensor and the first `nodes` nodes; the first status that
  // is not UME_SUCCESS, or UME_SUCCESS.
  Ume_ErrorHandle_t build(const UmeCpuGraph_CustomConfig_t* custom, size_t nodes);
  // Adds the nodes not added yet, in order.
  Ume_ErrorHandle_t addRemainingNodes();
  size_t nodesAdded() const { return m_added; }
  bool complete() const { return m_added == m_recipe.nodes.size(); }
  // Whether a node added so far reads `tensor`, or writes it: the graph as
  // it stands binds the graph inputs it reads and the outputs it writes,
  // fewer than the recipe's while nodes are held back.
  bool reads(size_t tensor) const { return addedNodesName(tensor, &OrderRecipe::Node::inputs); }
  bool writes(size_t tensor) const { return addedNodesName(tensor, &OrderRecipe::Node::outputs); }
  // The first node again, writing tensors of its own made at build: a node
  // the graph would take at any time.
  Ume_OpConfig_t spareNode();

  // Bindings of every graph input and output with buffers of their own,
  // inputs holding values set `set` plus `slack` bytes, outputs `fill`;
  // each READWRITE tensor's output bound to its input's buffer when
  // `sharedReadWrite`.
  void bind(size_t set, uint64_t slack, uint8_t fill, bool sharedReadWrite, OrderBindings& b) const;
  // Bindings of the graph as it stands, each with a buffer of its own:
  // `bind`'s less those it neither reads nor writes. Positions then no
  // longer follow the recipe's inputs and outputs.
  void bindAsItStands(OrderBindings& b) const;
  Ume_ErrorHandle_t execute(OrderBindings& b, Ume_ProfileHandle_t profile);

  Ume_ErrorHandle_t freeContext();
  Ume_ContextHandle_t context() const { return m_context; }
  Ume_GraphHandle_t graph() const { return m_graph; }
  bool freed() const { return m_freed; }
  const OrderRecipe& recipe() const { return m_recipe; }

private:
  struct NodeRecords {
    std::string name;
    std::string type;
    std::vector<Ume_Param_t> params;
    std::vector<Ume_Tensor_t> inputs;
    std::vector<Ume_Tensor_t> outputs;
    Ume_OpConfig_t config() const;
  };
  Ume_ErrorHandle_t createTensor(TemplateTensor spec, bool inContext, Ume_Tensor_t& record);
  Ume_ErrorHandle_t makeNode(const OrderRecipe::Node& node, const std::string& name, NodeRecords& records);
  // Whether `tensor` is among the `side` tensors of a node added so far.
  bool addedNodesName(size_t tensor, std::vector<size_t> OrderRecipe::Node::*side) const;

  const UME_INTERFACE_VER_TYPE* m_api;
  Ume_BackendHandle_t m_backend;
  const OrderRecipe& m_recipe;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
  bool m_freed = true;
  UmeCpuGraph_CustomConfig_t m_custom{};
  // Records point at the names and specs: both kept for the copy's life.
  std::vector<std::unique_ptr<std::string>> m_names;
  std::vector<std::unique_ptr<TemplateTensor>> m_specs;
  std::vector<Ume_Tensor_t> m_records;  // one per recipe tensor
  std::vector<NodeRecords> m_nodes;
  NodeRecords m_spare;
  size_t m_added = 0;
};

// The outputs of the recipe run straight: built whole, finalized once and
// run (with a profile of node events, so that every node takes the
// per-node path) once per value set, the first set twice. Each READWRITE
// tensor is split into a graph input and a graph output there: with one
// buffer shared by both, a run may clear the output buffer, and with it the
// input values, before the first node reads them. False when the copy could not be built or run, or
// its two runs of one set differ: such a recipe is no reference.
// `outputs[set][output]` holds the bytes of each graph output.
bool runOrderReference(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend, const OrderRecipe& recipe,
                       const UmeCpuGraph_CustomConfig_t* custom, Ume_ProfileHandle_t profile,
                       std::vector<std::vector<uint8_t>> (&outputs)[2]);

}  // namespace ume::fuzz
