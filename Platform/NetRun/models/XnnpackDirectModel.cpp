/*
 * Builds an XNNPACK subgraph and runtime from one ManifestGraph and runs it on caller buffers.
 * create checks that the graph fits this build: one input, at least one output, at least one
 * operation and no per-axis quantization. It then lets SubgraphBuilder define values on demand and
 * one node per operation. External ids are fixed: 0 for the graph input and 1 + i for graph output
 * i. When the last operation is a uint8 softmax, it is left out of the subgraph. run then applies
 * it as a separate XNNPACK operator after the runtime, reading one caller output buffer and
 * writing another. Reordered convolution weights live in the model's m_staticData and reach
 * XNNPACK by pointer.
 */
#include "Platform/NetRun/models/XnnpackDirectModel.hpp"

#include <cstring>
#include <limits>

namespace ume::models {

namespace {

// Infinite bounds mean no clamping; used for outputs that are not uint8.
constexpr float kNoMin = -std::numeric_limits<float>::infinity();
constexpr float kNoMax = std::numeric_limits<float>::infinity();

// Only UFIXED_POINT_8 counts here; value() still defines any non-float32 tensor as a quantized
// XNNPACK value.
bool isQuantized(const ManifestTensor& t) { return t.dataType == UME_DATATYPE_UFIXED_POINT_8; }

struct Padding {
  uint32_t top = 0, bottom = 0, left = 0, right = 0;
};

// pad_amount is read as top, bottom, left, right; a missing parameter or one of another length
// means no padding. XNNPACK's calls take top, right, bottom, left, and defineOp reorders them.
Padding paddingOf(const ManifestOp& op) {
  Padding p;
  if (const ManifestParam* pad = op.param("pad_amount"); pad != nullptr && pad->values.size() == 4) {
    p = {pad->values[0], pad->values[1], pad->values[2], pad->values[3]};
  }
  return p;
}

// A missing parameter, or one without exactly two values, gives the fallback for both entries.
std::pair<uint32_t, uint32_t> pairOf(const ManifestOp& op, const char* name, uint32_t fallback) {
  const ManifestParam* p = op.param(name);
  if (p == nullptr || p->values.size() != 2) return {fallback, fallback};
  return {p->values[0], p->values[1]};
}

float scalarOf(const ManifestOp& op, const char* name, float fallback) {
  const ManifestParam* p = op.param(name);
  return p == nullptr ? fallback : static_cast<float>(p->scalar);
}

class SubgraphBuilder {
public:
  // m_ids holds one XNNPACK value id per manifest tensor, XNN_INVALID_VALUE_ID until defined;
  // m_static is the model's storage for converted weights.
  SubgraphBuilder(const ManifestGraph& graph, std::vector<std::vector<uint8_t>>& staticData)
      : m_graph(graph), m_static(staticData), m_ids(graph.tensors.size(), XNN_INVALID_VALUE_ID) {}
  ~SubgraphBuilder() {
    if (m_subgraph != nullptr) xnn_delete_subgraph(m_subgraph);
  }

  bool build(size_t lastOp, std::string* error) {
    // One external slot for the input plus one per graph output, matching the ids value() assigns.
    const uint32_t externals = static_cast<uint32_t>(1 + m_graph.outputs.size());
    if (xnn_create_subgraph(externals, 0, &m_subgraph) != xnn_status_success) {
      return failed("xnn_create_subgraph", error);
    }
    // Defines operations [0, lastOp); create passes ops.size() - 1 to leave out a trailing uint8
    // softmax.
    for (size_t i = 0; i < lastOp; ++i) {
      if (!defineOp(m_graph.ops[i], error)) return false;
    }
    return true;
  }

  xnn_subgraph_t subgraph() const { return m_subgraph; }

private:
  static bool failed(const std::string& what, std::string* error) {
    *error = what + " was refused by XNNPACK";
    return false;
  }

  // Values: the graph input is external id 0, graph output i external id
  // 1 + i; constants carry their (converted) data.
  uint32_t value(size_t index, const void* data = nullptr, bool bias = false) {
    // Defined once per tensor and reused afterwards, so `data` and `bias` matter only on the first
    // call for a tensor.
    if (m_ids[index] != XNN_INVALID_VALUE_ID) return m_ids[index];
    const ManifestTensor& t = m_graph.tensors[index];
    std::vector<size_t> dims(t.shape.begin(), t.shape.end());
    uint32_t external = XNN_INVALID_VALUE_ID;
    uint32_t flags = 0;
    if (t.kind == TensorKind::Input) {
      external = 0;
      flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
    }
    // A graph output takes id 1 + its position, e.g. outputs [7, 9] give tensor 9 external id 2;
    // this check runs after the input check, so output flags win.
    for (size_t i = 0; i < m_graph.outputs.size(); ++i) {
      if (m_graph.outputs[i] == index) {
        external = static_cast<uint32_t>(1 + i);
        flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
      }
    }
    uint32_t id = XNN_INVALID_VALUE_ID;
    xnn_status status;
    // float32 maps to fp32; every other type becomes quint8, or qint32 for biases, with the
    // tensor's single scale and zero point.
    if (t.dataType == UME_DATATYPE_FLOAT_32) {
      status =
          xnn_define_tensor_value(m_subgraph, xnn_datatype_fp32, dims.size(), dims.data(), data, external, flags, &id);
    } else {
      const xnn_datatype type = bias ? xnn_datatype_qint32 : xnn_datatype_quint8;
      status = xnn_define_quantized_tensor_value(m_subgraph, type, t.zeroPoint, t.scale, dims.size(), dims.data(), data,
                                                 external, flags, &id);
    }
    // On failure m_ids keeps XNN_INVALID_VALUE_ID and that is returned; the node that uses it is
    // then refused and reported by defineOp.
    if (status == xnn_status_success) m_ids[index] = id;
    return m_ids[index];
  }

  // The manifest's bytes as stored, with no conversion.
  const void* constantData(size_t index) { return m_graph.tensors[index].data; }

  // HWIO weights as the OHWI XNNPACK takes.
  const void* convolutionWeights(size_t index) {
    const ManifestTensor& t = m_graph.tensors[index];
    // Example: shape [3,3,8,16] and element y=1, x=2, i=3, o=4 moves from ((1*3+2)*8+3)*16+4 = 692
    // to ((4*3+1)*3+2)*8+3 = 331, counted in elements.
    const uint32_t kh = t.shape[0], kw = t.shape[1], ci = t.shape[2], co = t.shape[3];
    // One byte per uint8 element, otherwise four, as float32.
    const size_t elem = isQuantized(t) ? 1 : 4;
    // Sized to the constant's byte count. When the outer vector grows, the inner vectors are moved
    // and their buffers stay put, so earlier pointers remain valid.
    std::vector<uint8_t>& out = m_static.emplace_back(t.size);
    for (uint32_t y = 0; y < kh; ++y)
      for (uint32_t x = 0; x < kw; ++x)
        for (uint32_t i = 0; i < ci; ++i)
          for (uint32_t o = 0; o < co; ++o) {
            const size_t from = ((size_t{y} * kw + x) * ci + i) * co + o;
            const size_t to = ((size_t{o} * kh + y) * kw + x) * ci + i;
            std::memcpy(out.data() + to * elem, t.data + from * elem, elem);
          }
    return out.data();
  }

  std::pair<float, float> outputRange(const ManifestTensor& out) const {
    if (!isQuantized(out)) return {kNoMin, kNoMax};
    // The real range that uint8 codes 0..255 stand for; e.g. scale 0.5 and zero point 128 give
    // [-64, 63.5].
    return {out.scale * (0 - out.zeroPoint), out.scale * (255 - out.zeroPoint)};
  }

  bool defineOp(const ManifestOp& op, std::string* error) {
    // The first input and output of every operation are defined first and without data, so they
    // become data-free values.
    const uint32_t in = value(op.inputs[0]);
    const uint32_t out = value(op.outputs[0]);
    const auto [outMin, outMax] = outputRange(m_graph.tensors[op.outputs[0]]);
    xnn_status status = xnn_status_invalid_parameter;
    if (op.type == "Conv2d" || op.type == "DepthWiseConv2d") {
      const ManifestTensor& w = m_graph.tensors[op.inputs[1]];
      const bool depthwise = op.type == "DepthWiseConv2d";
      // Depthwise weights are passed as stored; regular convolution weights are reordered from
      // HWIO to OHWI.
      const uint32_t weights =
          value(op.inputs[1], depthwise ? constantData(op.inputs[1]) : convolutionWeights(op.inputs[1]));
      const uint32_t bias = value(op.inputs[2], constantData(op.inputs[2]), true);
      const Padding p = paddingOf(op);
      const auto [sh, sw] = pairOf(op, "stride", 1);
      const auto [dh, dw] = pairOf(op, "dilation", 1);
      // Kernel height and width come from the weight shape's first two dimensions. Depthwise uses
      // depth multiplier 1 with shape[3] input channels, while the regular form uses one group
      // with shape[2] input and shape[3] output channels.
      if (depthwise) {
        status = xnn_define_depthwise_convolution_2d(m_subgraph, p.top, p.right, p.bottom, p.left, w.shape[0],
                                                     w.shape[1], sh, sw, dh, dw, 1, w.shape[3], outMin, outMax, in,
                                                     weights, bias, out, 0);
      } else {
        status =
            xnn_define_convolution_2d(m_subgraph, p.top, p.right, p.bottom, p.left, w.shape[0], w.shape[1], sh, sw, dh,
                                      dw, 1, w.shape[2], w.shape[3], outMin, outMax, in, weights, bias, out, 0);
      }
    } else if (op.type == "ReluMinMax") {
      // The clamp uses the operation's own bounds, defaulting to 0 and FLT_MAX, not outputRange.
      float lo = scalarOf(op, "min_value", 0.0f);
      float hi = scalarOf(op, "max_value", std::numeric_limits<float>::max());
      status = xnn_define_clamp(m_subgraph, lo, hi, in, out, 0);
    } else if (op.type == "ElementWiseAdd") {
      status = xnn_define_add2(m_subgraph, outMin, outMax, in, value(op.inputs[1]), out, 0);
    } else if (op.type == "PoolAvg2d") {
      const Padding p = paddingOf(op);
      const auto [fh, fw] = pairOf(op, "filter_size", 1);
      const auto [sh, sw] = pairOf(op, "stride", 1);
      const ManifestTensor& input = m_graph.tensors[op.inputs[0]];
      // Global when the filter spans the whole input height and width (shape dims 1 and 2) with no
      // padding at all.
      const bool global = fh == input.shape[1] && fw == input.shape[2] && p.top + p.bottom + p.left + p.right == 0;
      // This XNNPACK's subgraph averages uint8 only as a global pooling.
      if (global && isQuantized(input)) {
        status = xnn_define_global_average_pooling_2d(m_subgraph, outMin, outMax, in, out, 0);
      } else {
        status = xnn_define_average_pooling_2d(m_subgraph, p.top, p.right, p.bottom, p.left, fh, fw, sh, sw, outMin,
                                               outMax, in, out, 0);
      }
    } else if (op.type == "FullyConnected") {
      // Fully connected weights are passed as stored, with no reordering.
      const uint32_t weights = value(op.inputs[1], constantData(op.inputs[1]));
      const uint32_t bias = value(op.inputs[2], constantData(op.inputs[2]), true);
      status = xnn_define_fully_connected(m_subgraph, outMin, outMax, in, weights, bias, out,
                                          XNN_FLAG_TENSORFLOW_RESHAPE_2D);
    } else if (op.type == "Softmax") {
      status = xnn_define_softmax(m_subgraph, in, out, 0);
    } else {
      *error = "operation type " + op.type + " has no direct XNNPACK form here";
      return false;
    }
    // Any refused node is reported by its operation name and type.
    if (status != xnn_status_success) return failed("node '" + op.name + "' (" + op.type + ")", error);
    return true;
  }

  const ManifestGraph& m_graph;
  std::vector<std::vector<uint8_t>>& m_static;
  std::vector<uint32_t> m_ids;
  xnn_subgraph_t m_subgraph = nullptr;
};

// Returns outputs.size() when the tensor is not a graph output, which callers use as the not-found
// marker.
size_t outputPosition(const ManifestGraph& graph, size_t tensor) {
  for (size_t i = 0; i < graph.outputs.size(); ++i) {
    if (graph.outputs[i] == tensor) return i;
  }
  return graph.outputs.size();
}

}  // namespace

std::unique_ptr<XnnpackDirectModel> XnnpackDirectModel::create(const ManifestGraph& graph, pthreadpool_t threadpool,
                                                               std::string* error) {
  if (graph.inputs.size() != 1 || graph.outputs.empty() || graph.ops.empty()) {
    *error = "the direct XNNPACK build takes graphs of one input and at least one output";
    return nullptr;
  }
  // XNNPACK's per-channel weights go with signed activations only; this
  // build defines every 8-bit tensor as unsigned.
  for (const ManifestTensor& t : graph.tensors) {
    if (t.perAxis()) {
      *error = "tensor '" + t.name + "' has per-channel quantization, which has no direct XNNPACK form here";
      return nullptr;
    }
  }
  if (xnn_initialize(nullptr) != xnn_status_success) {
    *error = "xnn_initialize failed";
    return nullptr;
  }
  std::unique_ptr<XnnpackDirectModel> model(new XnnpackDirectModel());
  model->m_threadpool = threadpool;
  // Kept so that run can check the number of caller buffers.
  model->m_outputs = graph.outputs;
  const ManifestOp& lastOp = graph.ops.back();
  // Only a final Softmax with a uint8 output is split off; a float softmax stays in the subgraph.
  const bool quantizedSoftmax =
      lastOp.type == "Softmax" && graph.tensors[lastOp.outputs[0]].dataType == UME_DATATYPE_UFIXED_POINT_8;
  if (quantizedSoftmax) {
    model->m_softmaxInput = outputPosition(graph, lastOp.inputs[0]);
    model->m_softmaxOutput = outputPosition(graph, lastOp.outputs[0]);
    // Both ends must be graph outputs: the runtime writes the softmax input into a caller buffer,
    // and the operator reads it from there.
    if (model->m_softmaxInput == graph.outputs.size() || model->m_softmaxOutput == graph.outputs.size()) {
      *error = "a uint8 softmax runs directly only between two graph outputs";
      return nullptr;
    }
  }

  SubgraphBuilder builder(graph, model->m_staticData);
  // The builder lives only in create, so its destructor deletes the subgraph once create returns.
  if (!builder.build(quantizedSoftmax ? graph.ops.size() - 1 : graph.ops.size(), error)) return nullptr;
  // The softmax's output is not a value of the subgraph; give it a
  // placeholder so that every external id is defined.
  if (quantizedSoftmax) {
    // The output is defined with no data and no flags only to fill its external id; the runtime
    // does not write it.
    const ManifestTensor& out = graph.tensors[lastOp.outputs[0]];
    std::vector<size_t> dims(out.shape.begin(), out.shape.end());
    uint32_t id = 0;
    const uint32_t external = static_cast<uint32_t>(1 + model->m_softmaxOutput);
    if (xnn_define_quantized_tensor_value(builder.subgraph(), xnn_datatype_quint8, out.zeroPoint, out.scale,
                                          dims.size(), dims.data(), nullptr, external, 0, &id) != xnn_status_success) {
      *error = "the softmax output placeholder was refused by XNNPACK";
      return nullptr;
    }
  }
  // On any failure from here, the unique_ptr destroys the partly built model, and its destructor
  // frees what exists.
  if (xnn_create_runtime_v2(builder.subgraph(), threadpool, 0, &model->m_runtime) != xnn_status_success) {
    *error = "xnn_create_runtime_v2 failed";
    return nullptr;
  }
  if (quantizedSoftmax) {
    const ManifestTensor& in = graph.tensors[lastOp.inputs[0]];
    const ManifestTensor& out = graph.tensors[lastOp.outputs[0]];
    // The last dimension is the channel count, and the rest is the batch: shape [1,1001] gives
    // 1001 channels and batch 1. Rows are contiguous, so channels and both strides are equal.
    const size_t channels = in.shape.back();
    model->m_softmaxBatch = in.elementCount() / channels;
    if (xnn_create_softmax_nc_qu8(channels, channels, channels, in.scale, static_cast<uint8_t>(out.zeroPoint),
                                  out.scale, 0, &model->m_softmax) != xnn_status_success) {
      *error = "xnn_create_softmax_nc_qu8 failed";
      return nullptr;
    }
  }
  return model;
}

XnnpackDirectModel::~XnnpackDirectModel() {
  // The operator and runtime are each deleted only if create got as far as making them.
  if (m_softmax != nullptr) xnn_delete_operator(m_softmax);
  if (m_runtime != nullptr) xnn_delete_runtime(m_runtime);
}

bool XnnpackDirectModel::run(const void* input, const std::vector<void*>& outputs, std::string* error) {
  // Exactly one buffer per graph output, in the order of the manifest's outputs.
  if (outputs.size() != m_outputs.size()) {
    *error = "the graph has " + std::to_string(m_outputs.size()) + " outputs";
    return false;
  }
  // The input is external id 0; the cast is needed only because xnn_external_value holds a
  // non-const pointer.
  std::vector<xnn_external_value> externals = {{0, const_cast<void*>(input)}};
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The softmax output buffer is not given to the runtime; the operator below fills it.
    if (m_softmax == nullptr || i != m_softmaxOutput) externals.push_back({static_cast<uint32_t>(1 + i), outputs[i]});
  }
  if (xnn_setup_runtime(m_runtime, externals.size(), externals.data()) != xnn_status_success ||
      xnn_invoke_runtime(m_runtime) != xnn_status_success) {
    *error = "the XNNPACK runtime failed";
    return false;
  }
  if (m_softmax == nullptr) return true;
  // Runs after the runtime, whose output buffer at m_softmaxInput holds the softmax input;
  // m_softmaxBatch rows are written to the buffer at m_softmaxOutput.
  if (xnn_setup_softmax_nc_qu8(m_softmax, m_softmaxBatch, static_cast<const uint8_t*>(outputs[m_softmaxInput]),
                               static_cast<uint8_t*>(outputs[m_softmaxOutput]), m_threadpool) != xnn_status_success ||
      xnn_run_operator(m_softmax, m_threadpool) != xnn_status_success) {
    *error = "the XNNPACK softmax failed";
    return false;
  }
  return true;
}

}  // namespace ume::models
