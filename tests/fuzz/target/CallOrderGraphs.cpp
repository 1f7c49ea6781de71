/*
 * Builds small graphs from op templates so that call order can be fuzzed. drawOrderRecipe reads
 * fuzz bytes to choose a form: one node, a chain through a NATIVE tensor, two nodes reading one
 * input, or a READWRITE context tensor that is looped back or only read. It then sizes the tensors
 * and fills two value sets, the second a shuffle of the first. OrderGraph turns a recipe into a
 * context, a graph, tensors and node records, adding the first `nodes` nodes in build and the rest
 * in addRemainingNodes; bind makes the buffers and records for one value set. runOrderReference
 * runs a copy with READWRITE tensors split to get repeatable reference outputs, and the destructor
 * frees the context whenever m_freed is false.
 */
#include "CallOrderGraphs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "TemplateRecords.hpp"

namespace ume::fuzz {
namespace {

// Larger tensors make a walk slow without reaching other code.
constexpr uint64_t kMaxTensorBytes = 1u << 16;

// Product of the dims. Empty dims give 1 and any zero dim gives 0; for example [1, 8, 8, 3] gives
// 192.
uint64_t elementCount(const std::vector<uint32_t>& dims) {
  uint64_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Used both to reject oversized tensors and to size every value and output buffer.
uint64_t byteSize(const TemplateTensor& t) { return elementCount(t.dims) * elementBytes(t.dataType); }

// Every template, in the map's order: a position names one for good.
const std::vector<const OpTemplate*>& allTemplates() {
  // A function-local static, so the flat list is built on the first call and every later call
  // returns the same vector.
  static const std::vector<const OpTemplate*> all = [] {
    std::vector<const OpTemplate*> found;
    for (const auto& [op, list] : opTemplates())
      for (const OpTemplate& t : list) found.push_back(&t);
    return found;
  }();
  return all;
}

// Templates of one input and one output of the same shape and data type,
// without params: they can follow or precede another node on a tensor of
// that shape (write_seeds.py finds them the same way).
const std::vector<const OpTemplate*>& unaryTemplates() {
  static const std::vector<const OpTemplate*> unary = [] {
    std::vector<const OpTemplate*> found;
    for (const OpTemplate* t : allTemplates()) {
      if (t->inputs.size() == 1 && t->outputs.size() == 1 && t->inputs[0].dims == t->outputs[0].dims &&
          t->inputs[0].dataType == t->outputs[0].dataType && t->params.empty())
        found.push_back(t);
    }
    return found;
  }();
  return unary;
}

// Two bytes form an index of up to 65535, which is taken modulo the list's size. Both bytes are
// read even when the list is empty, so the bytes that later draws read do not shift.
const OpTemplate* drawTemplate(FuzzInput& in, const std::vector<const OpTemplate*>& list) {
  const uint32_t at = in.byte() | uint32_t{in.byte()} << 8;
  return list.empty() ? nullptr : list[at % list.size()];
}

// A unary template whose input takes `dataType`, or null.
const OpTemplate* drawFollower(FuzzInput& in, uint32_t dataType) {
  std::vector<const OpTemplate*> matching;
  for (const OpTemplate* t : unaryTemplates())
    if (t->inputs[0].dataType == dataType) matching.push_back(t);
  const uint8_t at = in.byte();
  return matching.empty() ? nullptr : matching[at % matching.size()];
}

// Keeps values only for the APP_WRITE, STATIC and APP_READWRITE types. For example, an APP_READ
// output made from a template input loses the input's values.
TemplateTensor retyped(TemplateTensor t, uint32_t type) {
  t.type = type;
  if (type != UME_TENSOR_TYPE_APP_WRITE && type != UME_TENSOR_TYPE_STATIC && type != UME_TENSOR_TYPE_APP_READWRITE)
    t.data.clear();
  return t;
}

// A xorshift step with shifts 13, 17 and 5. A zero state stays zero forever, which is why valuesOf
// ORs in 1 and shuffled replaces a zero seed.
uint32_t nextDraw(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// The tested values repeated to the tensor's size. A template without
// values gets drawn ones, so that a run that reads the wrong buffer shows:
// floats in eighths from -2 to 2, small integers elsewhere.
std::vector<uint8_t> valuesOf(const TemplateTensor& t, uint32_t seed) {
  // Template values are repeated cyclically: 3 template bytes fill 8 as d0 d1 d2 d0 d1 d2 d0 d1.
  std::vector<uint8_t> v(byteSize(t));
  if (!t.data.empty()) {
    for (size_t i = 0; i < v.size(); ++i) v[i] = t.data[i % t.data.size()];
    return v;
  }
  uint32_t state = seed | 1;
  if (t.dataType == UME_DATATYPE_FLOAT_32) {
    // Any trailing bytes short of a whole float stay zero.
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
      // The draw modulo 33 is 0..32; minus 16 and divided by 8 it lies in [-2, 2] in steps of
      // 0.125. For example, a draw of 35 gives 2, then -14, then -1.75.
      const float f = static_cast<float>(static_cast<int32_t>(nextDraw(state) % 33) - 16) / 8.0f;
      std::memcpy(&v[i], &f, 4);
    }
  } else {
    // Each byte is drawn in 0..7 regardless of the element width, so a multi-byte integer can be
    // larger than 7.
    for (uint8_t& b : v) b = static_cast<uint8_t>(nextDraw(state) & 0x07);
  }
  return v;
}

// The elements of `bytes` shuffled, from a seed.
std::vector<uint8_t> shuffled(std::vector<uint8_t> bytes, size_t width, uint32_t seed) {
  // A width of 0 gives no elements and leaves the bytes unchanged. Bytes past the last whole
  // element stay in place.
  const size_t count = width == 0 ? 0 : bytes.size() / width;
  uint32_t state = seed != 0 ? seed : 0x9E3779B9u;
  // Fisher–Yates from the last element: element i-1 swaps with a drawn j in [0, i-1]. Swapping
  // `width` bytes at a time keeps each element's bytes together.
  for (size_t i = count; i > 1; --i) {
    const size_t j = nextDraw(state) % i;
    for (size_t b = 0; b < width; ++b) std::swap(bytes[(i - 1) * width + b], bytes[j * width + b]);
  }
  return bytes;
}

// Rebuilds the bound lists by walking nodes in order. A tensor that some node reads counts as an
// input if its type is APP_WRITE or APP_READWRITE; one that some node writes counts as an output
// if its type is APP_READ or APP_READWRITE. Each is listed once, where first met, and an
// APP_READWRITE tensor can appear in both lists.
void listBindings(OrderRecipe& r) {
  r.inputs.clear();
  r.outputs.clear();
  for (const OrderRecipe::Node& node : r.nodes) {
    for (size_t t : node.inputs) {
      const uint32_t type = r.tensors[t].spec.type;
      const bool input = type == UME_TENSOR_TYPE_APP_WRITE || type == UME_TENSOR_TYPE_APP_READWRITE;
      if (input && std::find(r.inputs.begin(), r.inputs.end(), t) == r.inputs.end()) r.inputs.push_back(t);
    }
    for (size_t t : node.outputs) {
      const uint32_t type = r.tensors[t].spec.type;
      const bool output = type == UME_TENSOR_TYPE_APP_READ || type == UME_TENSOR_TYPE_APP_READWRITE;
      if (output && std::find(r.outputs.begin(), r.outputs.end(), t) == r.outputs.end()) r.outputs.push_back(t);
    }
  }
}

// The recipe with each READWRITE tensor split into a graph input and a
// graph output of its own: the same computation, which no handling of
// READWRITE bindings can change. Inputs and outputs keep their positions.
OrderRecipe splitReadWrite(const OrderRecipe& recipe) {
  // For each READWRITE tensor t, t becomes an APP_WRITE graph tensor and a new APP_READ tensor
  // with the same shape, without values, is appended. Every node output naming t is redirected to
  // it, while node inputs still read t. The loop bound is the original tensor count, so appended
  // tensors are not revisited. For the loop form, x→first→between→last→x becomes
  // x→first→between→last→x'.
  OrderRecipe r = recipe;
  for (size_t t = 0; t < recipe.tensors.size(); ++t) {
    if (recipe.tensors[t].spec.type != UME_TENSOR_TYPE_APP_READWRITE) continue;
    r.tensors[t].spec.type = UME_TENSOR_TYPE_APP_WRITE;
    r.tensors[t].inContext = false;
    r.tensors.push_back(OrderRecipe::Tensor{retyped(recipe.tensors[t].spec, UME_TENSOR_TYPE_APP_READ), false});
    for (OrderRecipe::Node& node : r.nodes)
      std::replace(node.outputs.begin(), node.outputs.end(), t, r.tensors.size() - 1);
  }
  listBindings(r);
  return r;
}

}  // namespace

uint64_t OrderRecipe::bytesOf(size_t tensor) const { return byteSize(tensors[tensor].spec); }

// Position of `tensor` among the inputs, or -1. bind uses it to find an output that is also an
// input.
int OrderRecipe::inputOf(size_t tensor) const {
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] == tensor) return static_cast<int>(i);
  return -1;
}

// One line of text: the form, each node as opType(inputs)->outputs by tensor index, then each
// tensor's index, type, hex data type, a context mark and dims.
std::string OrderRecipe::describe() const {
  std::string s = form + ":";
  for (const Node& node : nodes) {
    s += " " + node.op->opType + "(";
    for (size_t i = 0; i < node.inputs.size(); ++i) s += (i ? "," : "") + std::to_string(node.inputs[i]);
    s += ")->";
    for (size_t i = 0; i < node.outputs.size(); ++i) s += (i ? "," : "") + std::to_string(node.outputs[i]);
  }
  s += "; tensors";
  for (size_t i = 0; i < tensors.size(); ++i) {
    const TemplateTensor& t = tensors[i].spec;
    // snprintf truncates anything longer than 47 characters rather than writing past `text`.
    char text[48];
    std::snprintf(text, sizeof text, " %zu:type %u dt 0x%x", i, t.type, t.dataType);
    s += text;
    s += tensors[i].inContext ? " (context) [" : " [";
    for (size_t d = 0; d < t.dims.size(); ++d) s += (d ? "," : "") + std::to_string(t.dims[d]);
    s += "]";
  }
  return s;
}

// Appends to r, so node 0 is the first node only when r starts empty. The form byte modulo 5
// chooses single (0), chain (1), side (2), readwrite loop (3) or readwrite input (4). Forms 1 and
// 2 stay "single" when no follower matches. It returns false for draws it rejects, leaving r
// partly filled.
bool drawOrderRecipe(FuzzInput& in, OrderRecipe& r) {
  // Returns the index of the tensor it appended.
  auto add = [&](TemplateTensor spec, bool inContext = false) {
    r.tensors.push_back(OrderRecipe::Tensor{std::move(spec), inContext});
    return r.tensors.size() - 1;
  };
  // A template node over tensors of its own.
  auto templateNode = [&](const OpTemplate& op) {
    OrderRecipe::Node node{&op, {}, {}};
    for (const TemplateTensor& t : op.inputs) node.inputs.push_back(add(t));
    for (const TemplateTensor& t : op.outputs) node.outputs.push_back(add(retyped(t, UME_TENSOR_TYPE_APP_READ)));
    return node;
  };
  const uint8_t form = in.byte() % 5;
  if (form <= 2) {
    const OpTemplate* op = drawTemplate(in, allTemplates());
    if (op == nullptr || op->outputs.empty()) return false;
    r.form = "single";
    r.nodes.push_back(templateNode(*op));
    const OrderRecipe::Node first = r.nodes[0];
    if (form == 1) {
      // first -> NATIVE -> follower -> APP_READ
      const OpTemplate* next = drawFollower(in, op->outputs[0].dataType);
      if (next != nullptr) {
        r.form = "chain";
        // The follower's tensors take the shape of first's output rather than its own template's;
        // only the data type was matched. `out` is copied before add appends to r.tensors, and the
        // `between` reference is not used after that.
        TemplateTensor& between = r.tensors[first.outputs[0]].spec;
        between.type = UME_TENSOR_TYPE_NATIVE;
        const TemplateTensor out = retyped(between, UME_TENSOR_TYPE_APP_READ);
        r.nodes.push_back(OrderRecipe::Node{next, {first.outputs[0]}, {add(out)}});
      }
    } else if (form == 2 && !first.inputs.empty() &&
               r.tensors[first.inputs[0]].spec.type == UME_TENSOR_TYPE_APP_WRITE) {
      // A second node beside the first, reading its first input.
      const TemplateTensor& input = r.tensors[first.inputs[0]].spec;
      const OpTemplate* beside = drawFollower(in, input.dataType);
      if (beside != nullptr) {
        r.form = "side";
        const TemplateTensor out = retyped(input, UME_TENSOR_TYPE_APP_READ);
        r.nodes.push_back(OrderRecipe::Node{beside, {first.inputs[0]}, {add(out)}});
      }
    }
  } else {
    // A context tensor x of type APP_READWRITE.
    const OpTemplate* op = drawTemplate(in, unaryTemplates());
    if (op == nullptr) return false;
    // retyped keeps the template input's values for APP_READWRITE, so x starts with them in the
    // context.
    const size_t x = add(retyped(op->inputs[0], UME_TENSOR_TYPE_APP_READWRITE), true);
    if (form == 3) {
      // x -> first -> NATIVE -> last -> x
      const OpTemplate* last = drawFollower(in, op->outputs[0].dataType);
      if (last == nullptr) return false;
      r.form = "readwrite loop";
      const size_t between = add(retyped(op->outputs[0], UME_TENSOR_TYPE_NATIVE));
      r.nodes.push_back(OrderRecipe::Node{op, {x}, {between}});
      // The last node writes back into x, so x is both read by the first node and written by the
      // last.
      r.nodes.push_back(OrderRecipe::Node{last, {between}, {x}});
    } else {
      // x -> first -> APP_READ
      r.form = "readwrite input";
      r.nodes.push_back(OrderRecipe::Node{op, {x}, {add(retyped(op->outputs[0], UME_TENSOR_TYPE_APP_READ))}});
    }
  }
  // Checked after every tensor exists. For example, a float [1, 128, 128, 4] tensor is 262144
  // bytes and is rejected.
  for (const OrderRecipe::Tensor& t : r.tensors)
    if (byteSize(t.spec) > kMaxTensorBytes) return false;
  listBindings(r);
  if (r.outputs.empty()) return false;
  // One word seeds every input: input t draws values from seed ^ t and shuffles with seed + t, so
  // each input gets its own values.
  const uint32_t seed = in.word();
  for (size_t t : r.inputs) {
    const TemplateTensor& spec = r.tensors[t].spec;
    r.values[0].push_back(valuesOf(spec, seed ^ static_cast<uint32_t>(t)));
    // values[1] holds the same elements as values[0] in another order.
    r.values[1].push_back(shuffled(r.values[0].back(), elementBytes(spec.dataType), seed + static_cast<uint32_t>(t)));
  }
  return true;
}

// Copies the tensor's own byte size, not the buffer's. With a shared READWRITE binding, the buffer
// is the input's and includes any slack.
std::vector<uint8_t> OrderBindings::outputBytes(size_t output) const {
  const Ume_TensorV1_t& record = outputs[output].v1;
  const auto* data = static_cast<const uint8_t*>(record.clientBuf.data);
  return std::vector<uint8_t>(data, data + outputSizes[output]);
}

OrderGraph::OrderGraph(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend, const OrderRecipe& recipe)
    : m_api(api), m_backend(backend), m_recipe(recipe) {}

OrderGraph::~OrderGraph() {
  if (!m_freed) (void)freeContext();
}

// Only a successful free sets m_freed, so after a failed free the destructor tries again.
Ume_ErrorHandle_t OrderGraph::freeContext() {
  const Ume_ErrorHandle_t status = m_api->contextFree(m_context, 0);
  if (status == UME_SUCCESS) m_freed = true;
  return status;
}

// The returned config points into this NodeRecords' strings and vectors, so it is valid only while
// they live unchanged. An empty list is passed as null.
Ume_OpConfig_t OrderGraph::NodeRecords::config() const {
  Ume_OpConfig_t c{};
  c.version = UME_OPCONFIG_VERSION_1;
  c.v1.name = name.c_str();
  c.v1.packageName = UME_OP_PACKAGE_NAME_BUILTIN;
  c.v1.typeName = type.c_str();
  c.v1.numOfParams = static_cast<uint32_t>(params.size());
  c.v1.params = params.empty() ? nullptr : const_cast<Ume_Param_t*>(params.data());
  c.v1.numOfInputs = static_cast<uint32_t>(inputs.size());
  c.v1.inputTensors = inputs.empty() ? nullptr : const_cast<Ume_Tensor_t*>(inputs.data());
  c.v1.numOfOutputs = static_cast<uint32_t>(outputs.size());
  c.v1.outputTensors = outputs.empty() ? nullptr : const_cast<Ume_Tensor_t*>(outputs.data());
  return c;
}

// Names run t0, t1, … over every tensor created, including parameter tensors and spare outputs.
// Name and spec are held through unique_ptr so that each keeps its address when the vectors grow.
Ume_ErrorHandle_t OrderGraph::createTensor(TemplateTensor spec, bool inContext, Ume_Tensor_t& record) {
  m_names.push_back(std::make_unique<std::string>("t" + std::to_string(m_names.size())));
  m_specs.push_back(std::make_unique<TemplateTensor>(std::move(spec)));
  record = tensorRecord(*m_names.back(), *m_specs.back());
  return inContext ? m_api->tensorCreateContextTensor(m_context, &record)
                   : m_api->tensorCreateGraphTensor(m_graph, &record);
}

// Scalar params are recorded as they stand, and tensor params become STATIC graph tensors. Node
// inputs and outputs are copies of m_records, so build must create the recipe's tensors first. It
// returns the first failing status.
Ume_ErrorHandle_t OrderGraph::makeNode(const OrderRecipe::Node& node, const std::string& name, NodeRecords& records) {
  records.name = name;
  records.type = node.op->opType;
  for (const TemplateParam& p : node.op->params) {
    if (!p.isTensor) {
      records.params.push_back(scalarParamRecord(p.scalar));
      continue;
    }
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.name = p.tensor.paramName.c_str();
    const Ume_ErrorHandle_t status = createTensor(retyped(p.tensor, UME_TENSOR_TYPE_STATIC), false, param.tensorParam);
    if (status != UME_SUCCESS) return status;
    records.params.push_back(param);
  }
  for (size_t t : node.inputs) records.inputs.push_back(m_records[t]);
  for (size_t t : node.outputs) records.outputs.push_back(m_records[t]);
  return UME_SUCCESS;
}

// Steps in order: context, graph, the recipe's tensors, all node records, the spare, then up to
// `nodes` graphAddNode calls. Any failure returns at once and leaves the context for freeContext
// or the destructor.
Ume_ErrorHandle_t OrderGraph::build(const UmeCpuGraph_CustomConfig_t* custom, size_t nodes) {
  Ume_ErrorHandle_t status = m_api->contextCreate(m_backend, 0, nullptr, &m_context);
  if (status != UME_SUCCESS) return status;
  m_freed = false;
  UmeGraph_Config_t entry{};
  entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  // The copy goes into a member so the configuration outlives the caller's struct. Without
  // `custom`, graphCreate receives no configuration at all, and the array is null-terminated.
  if (custom != nullptr) m_custom = *custom;
  entry.customConfig = &m_custom;
  const UmeGraph_Config_t* config[] = {&entry, nullptr};
  status = m_api->graphCreate(m_context, "order", custom != nullptr ? config : nullptr, &m_graph);
  if (status != UME_SUCCESS) return status;
  m_records.resize(m_recipe.tensors.size());
  for (size_t i = 0; i < m_recipe.tensors.size(); ++i) {
    status = createTensor(m_recipe.tensors[i].spec, m_recipe.tensors[i].inContext, m_records[i]);
    if (status != UME_SUCCESS) return status;
  }
  m_nodes.resize(m_recipe.nodes.size());
  for (size_t i = 0; i < m_recipe.nodes.size(); ++i) {
    status = makeNode(m_recipe.nodes[i], "n" + std::to_string(i), m_nodes[i]);
    if (status != UME_SUCCESS) return status;
  }
  // A second record set for node 0, named "spare". It shares the recipe's input records, and its
  // outputs are then replaced by fresh APP_READ graph tensors of the same specs, so it writes none
  // of the recipe's tensors.
  status = makeNode(m_recipe.nodes[0], "spare", m_spare);
  if (status != UME_SUCCESS) return status;
  for (size_t o = 0; o < m_spare.outputs.size(); ++o) {
    const TemplateTensor spec = retyped(m_recipe.tensors[m_recipe.nodes[0].outputs[o]].spec, UME_TENSOR_TYPE_APP_READ);
    status = createTensor(spec, false, m_spare.outputs[o]);
    if (status != UME_SUCCESS) return status;
  }
  // m_added counts across build and addRemainingNodes, so the remaining nodes follow in recipe
  // order.
  while (m_added < nodes && m_added < m_nodes.size()) {
    status = m_api->graphAddNode(m_graph, m_nodes[m_added].config());
    if (status != UME_SUCCESS) return status;
    ++m_added;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t OrderGraph::addRemainingNodes() {
  while (m_added < m_nodes.size()) {
    const Ume_ErrorHandle_t status = m_api->graphAddNode(m_graph, m_nodes[m_added].config());
    if (status != UME_SUCCESS) return status;
    ++m_added;
  }
  return UME_SUCCESS;
}

Ume_OpConfig_t OrderGraph::spareNode() { return m_spare.config(); }

// True if any node added so far lists `tensor` on the side chosen by the member pointer (inputs or
// outputs).
bool OrderGraph::addedNodesName(size_t tensor, std::vector<size_t> OrderRecipe::Node::*side) const {
  for (size_t n = 0; n < m_added; ++n) {
    const std::vector<size_t>& tensors = m_recipe.nodes[n].*side;
    if (std::find(tensors.begin(), tensors.end(), tensor) != tensors.end()) return true;
  }
  return false;
}

// Resets b. Each input buffer is a copy of the chosen value set plus `slack` zero bytes, and its
// record covers the slack too. An output that is also an input, when sharing is on, takes the
// input's buffer; an empty outputBuffers entry then keeps indices aligned. Any other output gets a
// fresh buffer of its byte size filled with `fill`.
void OrderGraph::bind(size_t set, uint64_t slack, uint8_t fill, bool sharedReadWrite, OrderBindings& b) const {
  const OrderRecipe& r = m_recipe;
  b = OrderBindings{};
  // Records point into the buffers: none may move once bound.
  b.inputBuffers.reserve(r.inputs.size());
  b.outputBuffers.reserve(r.outputs.size());
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    b.inputBuffers.push_back(r.values[set][i]);
    b.inputBuffers.back().resize(r.values[set][i].size() + slack, 0);
    Ume_Tensor_t record = m_records[r.inputs[i]];
    record.v1.clientBuf = {bufferOf(b.inputBuffers.back()), static_cast<uint32_t>(b.inputBuffers.back().size())};
    b.inputs.push_back(record);
  }
  b.inputShared.assign(r.inputs.size(), false);
  for (size_t o = 0; o < r.outputs.size(); ++o) {
    const size_t tensor = r.outputs[o];
    const int input = r.inputOf(tensor);
    Ume_Tensor_t record = m_records[tensor];
    if (sharedReadWrite && input >= 0) {
      b.outputBuffers.emplace_back();
      record.v1.clientBuf = b.inputs[static_cast<size_t>(input)].v1.clientBuf;
      b.inputShared[static_cast<size_t>(input)] = true;
    } else {
      b.outputBuffers.emplace_back(r.bytesOf(tensor), fill);
      record.v1.clientBuf = {bufferOf(b.outputBuffers.back()), static_cast<uint32_t>(b.outputBuffers.back().size())};
    }
    b.outputs.push_back(record);
    b.outputSizes.push_back(r.bytesOf(tensor));
  }
}

// Binds set 0 with no slack and a 0x3C fill, then drops inputs not reported by reads and outputs
// not reported by writes. It walks from the end so that erasing never shifts an index still to be
// visited.
void OrderGraph::bindAsItStands(OrderBindings& b) const {
  // Each output in a buffer of its own, so none points into a dropped
  // input's. Erasing moves the buffers after a dropped one without moving
  // their bytes: the records kept still point at theirs.
  bind(0, 0, 0x3C, false, b);
  for (size_t i = m_recipe.inputs.size(); i-- > 0;) {
    if (reads(m_recipe.inputs[i])) continue;
    b.inputBuffers.erase(b.inputBuffers.begin() + i);
    b.inputs.erase(b.inputs.begin() + i);
    b.inputShared.erase(b.inputShared.begin() + i);
  }
  for (size_t o = m_recipe.outputs.size(); o-- > 0;) {
    if (writes(m_recipe.outputs[o])) continue;
    b.outputBuffers.erase(b.outputBuffers.begin() + o);
    b.outputs.erase(b.outputs.begin() + o);
    b.outputSizes.erase(b.outputSizes.begin() + o);
  }
}

Ume_ErrorHandle_t OrderGraph::execute(OrderBindings& b, Ume_ProfileHandle_t profile) {
  // The entry refuses null arrays even when nothing is bound.
  Ume_Tensor_t none{};
  return m_api->graphExecute(m_graph, b.inputs.empty() ? &none : b.inputs.data(),
                             static_cast<uint32_t>(b.inputs.size()), b.outputs.empty() ? &none : b.outputs.data(),
                             static_cast<uint32_t>(b.outputs.size()), profile, 0);
}

// Builds a split copy with every node added, finalizes it and runs set 0, set 1, then set 0 again
// with outputs pre-filled with 0xA5. A failed first run rejects; a refused set 1 leaves outputs[1]
// empty. The second set 0 run must match the first byte for byte. A failed build or finalize
// returns false and leaves the copy's destructor to free its context.
bool runOrderReference(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend, const OrderRecipe& recipe,
                       const UmeCpuGraph_CustomConfig_t* custom, Ume_ProfileHandle_t profile,
                       std::vector<std::vector<uint8_t>> (&outputs)[2]) {
  const OrderRecipe split = splitReadWrite(recipe);
  OrderGraph copy(api, backend, split);
  if (copy.build(custom, recipe.nodes.size()) != UME_SUCCESS) return false;
  if (api->graphFinalize(copy.graph(), 0, 0) != UME_SUCCESS) return false;
  outputs[0].clear();
  outputs[1].clear();
  for (const size_t set : {size_t{0}, size_t{1}, size_t{0}}) {
    OrderBindings b;
    copy.bind(set, 0, 0xA5, false, b);
    if (copy.execute(b, profile) != UME_SUCCESS) {
      if (set == 0) return false;
      continue;  // the shuffled values are refused: the walk keeps to the first set
    }
    std::vector<std::vector<uint8_t>> result;
    for (size_t o = 0; o < b.outputs.size(); ++o) result.push_back(b.outputBytes(o));
    if (outputs[set].empty()) {
      outputs[set] = std::move(result);
    } else if (outputs[set] != result) {
      return false;  // not repeatable: no reference
    }
  }
  return copy.freeContext() == UME_SUCCESS;
}

}  // namespace ume::fuzz
