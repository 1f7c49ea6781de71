#include "DifferentialGraphs.hpp"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/XnnPackNode.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "DifferentialComparison.hpp"
#include "OpTemplates.hpp"
#include "TemplateRecords.hpp"

namespace ume::fuzz {
namespace {

const UME_INTERFACE_VER_TYPE* g_api = nullptr;
Ume_BackendHandle_t g_backend = 0;
bool g_keepGoing = false;

// ---- Values ----

// Tensor data comes from a generator seeded by the input, so that a short
// input (a hand-written seed) still fills its tensors with varied values.
class Values {
public:
  explicit Values(uint32_t seed) : m_state(seed != 0 ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
  uint32_t m_state;
};

// How float data is drawn: small multiples of 1/8 (sums and products exact
// in any order), any mantissa in [-4, 4), or a wide range of magnitudes;
// whether NaN, ±inf, -0 (and, where nothing accumulates, ±3e38) are
// sprinkled in; and whether subnormals are.
struct FloatStyle {
  uint8_t mode = 0;
  bool specials = false;
  bool huge = false;
  bool subnormals = false;
};

FloatStyle floatStyle(FuzzInput& in, bool accumulates) {
  const uint8_t b = in.byte();
  FloatStyle s;
  s.mode = b % 3;
  s.specials = (b & 0x18) == 0x18;
  s.huge = s.specials && !accumulates;
  s.subnormals = (b & 0x60) == 0x60;
  return s;
}

float drawFloat(Values& v, const FloatStyle& s) {
  switch (s.mode) {
    case 0: return static_cast<float>(static_cast<int32_t>(v.below(33)) - 16) / 8.0f;
    case 1: return (static_cast<float>(v.next() >> 8) / 16777216.0f) * 8.0f - 4.0f;
    default: {
      const float m = (static_cast<float>(v.next() >> 8) / 16777216.0f) * 2.0f - 1.0f;
      return std::ldexp(m, static_cast<int>(v.below(41)) - 20);
    }
  }
}

// A subnormal of either sign, from the largest down to the smallest.
float drawSubnormal(Values& v) {
  const uint32_t mantissa = std::max<uint32_t>((v.next() & 0x7FFFFFu) >> v.below(23), 1u);
  const uint32_t bits = (v.next() & 0x80000000u) | mantissa;
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::vector<uint8_t> floatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<float> floats(Values& v, const FloatStyle& s, size_t count) {
  std::vector<float> out(count);
  for (float& x : out) x = drawFloat(v, s);
  if (s.specials && count > 0) {
    const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.0f,
                              3e38f,
                              -3e38f};
    const uint32_t kinds = s.huge ? 6 : 4;
    const uint32_t n = 1 + v.below(3);
    for (uint32_t i = 0; i < n; ++i) out[v.below(static_cast<uint32_t>(count))] = kSpecial[v.below(kinds)];
  }
  if (s.subnormals && count > 0) {
    const uint32_t n = 1 + v.below(3);
    for (uint32_t i = 0; i < n; ++i) out[v.below(static_cast<uint32_t>(count))] = drawSubnormal(v);
  }
  return out;
}

std::vector<uint8_t> bytesOf(Values& v, size_t count) {
  std::vector<uint8_t> out(count);
  for (uint8_t& b : out) b = static_cast<uint8_t>(v.next() >> 24);
  return out;
}

uint64_t elementCount(const std::vector<uint32_t>& dims) {
  uint64_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// A scale an 8-bit tensor may plausibly carry, now and then an extreme one.
float drawScale(FuzzInput& in) {
  constexpr float kScales[] = {0.5f, 0.1f,   0.0078125f,    0.02f, 1.0f,  0.003921569f, 0.25f,  0.0625f,
                               3.0f, 0.001f, 1.0f / 256.0f, 10.0f, 0.04f, 1e-5f,        200.0f, 0.3f};
  const uint8_t b = in.byte();
  const float base = kScales[b % 16];
  return (b & 0x10) ? base * (1.0f + static_cast<float>(in.byte()) / 256.0f) : base;
}

// ---- Graph descriptions ----

TemplateTensor tensor(uint32_t type, uint32_t dataType, std::vector<uint32_t> dims, std::vector<uint8_t> data = {}) {
  TemplateTensor t;
  t.type = type;
  t.dataType = dataType;
  t.dims = std::move(dims);
  t.data = std::move(data);
  return t;
}

TemplateTensor quantized(TemplateTensor t, float scale, int32_t zeroPoint) {
  t.quant = TemplateTensor::Quant::ScaleOffset;
  t.scale = scale;
  t.offset = -zeroPoint;  // the API's offset is the negated zero point
  return t;
}

TemplateParam u32Tensor(const std::string& name, std::vector<uint32_t> dims, const std::vector<uint32_t>& values) {
  TemplateParam p;
  p.isTensor = true;
  std::vector<uint8_t> bytes(values.size() * 4);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  p.tensor = tensor(UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_32, std::move(dims), std::move(bytes));
  p.tensor.paramName = name;
  return p;
}

TemplateParam scalar(const std::string& name, uint32_t dataType, uint32_t word) {
  TemplateParam p;
  p.scalar.name = name;
  p.scalar.dataType = dataType;
  p.scalar.word = word;
  return p;
}

TemplateParam floatScalar(const std::string& name, float value) {
  uint32_t word = 0;
  std::memcpy(&word, &value, 4);
  return scalar(name, UME_DATATYPE_FLOAT_32, word);
}

// One graph of the pair: a single node, its inputs (application or STATIC),
// its params and one application output.
struct Variant {
  std::string how;     // what this side changed, for the report
  std::string opType;  // empty: the pair's
  std::vector<TemplateParam> params;
  std::vector<TemplateTensor> inputs;
  TemplateTensor output;
};

struct Pair {
  std::string opType;
  std::string config;  // data type and what was drawn, for the counts and the report
  Variant a, b;
  FloatRule rule;  // how float outputs are compared and what may excuse a difference
  // The leading extent of each output dim that both sides compute alike
  // (where one side has more channels or windows); empty: the whole of both
  // outputs, which then hold as many elements.
  std::vector<uint32_t> compared;
  // Float outputs: what reaches element i of side a's output.
  std::function<Field(size_t)> field;
  // Side b gives operands in a form that a backend may refuse at
  // graphAddNode while side a computes them (signed weights with a zero
  // point): such a refusal is not a disagreement.
  bool bMayRefuseAtAdd = false;
};

// ---- Running one graph ----

struct Outcome {
  bool validated = false;
  bool added = false;
  bool finalized = false;
  bool executed = false;
  Ume_ErrorHandle_t status = UME_SUCCESS;
  bool xnnPack = false;
  std::vector<uint8_t> output;
};

const char* stageOf(const Outcome& o) {
  if (!o.validated) return "refused by validation";
  if (!o.added) return "refused at graphAddNode";
  if (!o.finalized) return "refused at finalize";
  if (!o.executed) return "refused at execute";
  return "computed";
}

// Whether the graph's node is an XNNPACK node: the class the factory chose,
// read from the graph the handle names.
bool runsOnXnnPack(Ume_GraphHandle_t graph) {
  std::shared_ptr<cpu::CpuGraph> cpuGraph = cpu::lookupGraph(graph);
  if (!cpuGraph) return false;
  for (const std::shared_ptr<cpu::IUmeNode>& node : cpuGraph->m_nodes)
    if (dynamic_cast<const cpu::XnnPackNode*>(node.get()) != nullptr) return true;
  return false;
}

Outcome run(const std::string& opType, Variant v) {
  Outcome o;
  Ume_ContextHandle_t context = 0;
  if (g_api->contextCreate(g_backend, 0, nullptr, &context) != UME_SUCCESS) std::abort();
  Ume_GraphHandle_t graph = 0;
  if (g_api->graphCreate(context, "diff", nullptr, &graph) != UME_SUCCESS) std::abort();

  std::vector<std::string> names;
  names.reserve(v.inputs.size() + v.params.size() + 1);
  auto create = [&](TemplateTensor& t, Ume_Tensor_t& record) {
    names.push_back("t" + std::to_string(names.size()));
    record = tensorRecord(names.back(), t);
    return g_api->tensorCreateGraphTensor(graph, &record) == UME_SUCCESS;
  };
  bool created = true;
  std::vector<Ume_Tensor_t> inputs(v.inputs.size());
  for (size_t i = 0; i < v.inputs.size(); ++i) created = create(v.inputs[i], inputs[i]) && created;
  std::vector<Ume_Tensor_t> outputs(1);
  created = create(v.output, outputs[0]) && created;
  std::vector<Ume_Param_t> params;
  for (TemplateParam& p : v.params) {
    Ume_Param_t param{};
    if (p.isTensor) {
      param.paramType = UME_PARAMTYPE_TENSOR;
      param.name = p.tensor.paramName.c_str();
      created = create(p.tensor, param.tensorParam) && created;
    } else {
      param = scalarParamRecord(p.scalar);
    }
    params.push_back(param);
  }
  Ume_OpConfig_t config{};
  config.version = UME_OPCONFIG_VERSION_1;
  config.v1 = {"n0",
               UME_OP_PACKAGE_NAME_BUILTIN,
               opType.c_str(),
               static_cast<uint32_t>(params.size()),
               params.empty() ? nullptr : params.data(),
               static_cast<uint32_t>(inputs.size()),
               inputs.data(),
               1,
               outputs.data()};
  o.validated = created && g_api->backendValidateOpConfig(g_backend, config) == UME_SUCCESS;
  if (o.validated) {
    o.status = g_api->graphAddNode(graph, config);
    o.added = o.status == UME_SUCCESS;
  }
  if (o.added) {
    o.status = g_api->graphFinalize(graph, 0, 0);
    o.finalized = o.status == UME_SUCCESS;
    o.xnnPack = runsOnXnnPack(graph);
  }
  if (o.finalized) {
    std::vector<std::vector<uint8_t>> buffers;
    buffers.reserve(v.inputs.size() + 1);
    std::vector<Ume_Tensor_t> bound;
    for (size_t i = 0; i < v.inputs.size(); ++i) {
      if (v.inputs[i].type != UME_TENSOR_TYPE_APP_WRITE) continue;
      buffers.push_back(v.inputs[i].data);
      Ume_Tensor_t binding = inputs[i];
      binding.v1.clientBuf = {bufferOf(buffers.back()), static_cast<uint32_t>(buffers.back().size())};
      bound.push_back(binding);
    }
    const uint64_t outBytes = elementCount(v.output.dims) * elementBytes(v.output.dataType);
    o.output.assign(outBytes, 0xCD);
    Ume_Tensor_t outBinding = outputs[0];
    outBinding.v1.clientBuf = {bufferOf(o.output), static_cast<uint32_t>(outBytes)};
    o.status = g_api->graphExecute(graph, bound.empty() ? nullptr : bound.data(), static_cast<uint32_t>(bound.size()),
                                   &outBinding, 1, 0, 0);
    o.executed = o.status == UME_SUCCESS;
  }
  if (g_api->contextFree(context, 0) != UME_SUCCESS) std::abort();
  return o;
}

// ---- The report ----

struct Counts {
  uint64_t tried = 0;
  uint64_t compared = 0;
  uint64_t samePath = 0;     // the variation did not change the path
  uint64_t refusedBoth = 0;  // both sides refused (validation, graphAddNode or later)
  uint64_t refusedOne = 0;   // validation refused one side only (or, where allowed, graphAddNode did)
  uint64_t findings = 0;
};
std::map<std::string, Counts> g_counts;  // by op type
std::map<std::string, uint64_t> g_findingKinds;

// Known differences, not findings: elements (and the pairs holding them)
// where the two paths differ for a documented reason, by op type and kind
// (DifferentialComparison.hpp).
struct KnownCounts {
  uint64_t pairs = 0;
  uint64_t elements = 0;
};
std::map<std::string, std::map<std::string, KnownCounts>> g_known;

void printCounts() {
  std::fprintf(stderr, "\nDifferential graph fuzz: pairs per op type\n  %-18s %8s %8s %8s %8s %8s %8s\n", "op type",
               "tried", "compared", "samepath", "refused2", "refused1", "findings");
  Counts total;
  auto line = [](const char* op, const Counts& c) {
    std::fprintf(stderr, "  %-18s %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " %8" PRIu64 " %8" PRIu64 "\n", op,
                 c.tried, c.compared, c.samePath, c.refusedBoth, c.refusedOne, c.findings);
  };
  for (const auto& [op, c] : g_counts) {
    line(op.c_str(), c);
    total.tried += c.tried;
    total.compared += c.compared;
    total.samePath += c.samePath;
    total.refusedBoth += c.refusedBoth;
    total.refusedOne += c.refusedOne;
    total.findings += c.findings;
  }
  line("all", total);
  std::fprintf(stderr,
               "  (compared: paths differed and both computed; samepath: the factory chose one path for both;\n"
               "   refused2: both sides refused; refused1: validation refused one side only)\n");
  if (!g_known.empty()) {
    std::fprintf(stderr, "Known differences per op type and kind (pairs, elements):\n");
    for (const auto& [op, kinds] : g_known)
      for (const auto& [kind, n] : kinds)
        std::fprintf(stderr, "  %-18s %-24s %8" PRIu64 " %8" PRIu64 "\n", op.c_str(), kind.c_str(), n.pairs,
                     n.elements);
  }
  if (!g_findingKinds.empty()) {
    std::fprintf(stderr, "Findings by kind:\n");
    for (const auto& [kind, n] : g_findingKinds) std::fprintf(stderr, "  %6" PRIu64 "  %s\n", n, kind.c_str());
  }
}

std::string dimsText(const std::vector<uint32_t>& dims) {
  std::string s = "[";
  for (size_t i = 0; i < dims.size(); ++i) s += (i ? "," : "") + std::to_string(dims[i]);
  return s + "]";
}

std::string typeText(uint32_t dataType) {
  switch (dataType) {
    case UME_DATATYPE_FLOAT_32: return "float32";
    case UME_DATATYPE_UFIXED_POINT_8: return "uint8";
    case UME_DATATYPE_SFIXED_POINT_8: return "sfixed8";
    case UME_DATATYPE_SFIXED_POINT_32: return "sfixed32";
    case UME_DATATYPE_INT_32: return "int32";
    case UME_DATATYPE_UINT_32: return "uint32";
    case UME_DATATYPE_BOOL_8: return "bool";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "type 0x%x", dataType);
      return text;
    }
  }
}

std::string valueText(uint32_t dataType, const uint8_t* at) {
  char text[32];
  if (dataType == UME_DATATYPE_FLOAT_32) {
    float f = 0;
    std::memcpy(&f, at, 4);
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
  } else if (dataType == UME_DATATYPE_INT_32 || dataType == UME_DATATYPE_SFIXED_POINT_32) {
    int32_t i = 0;
    std::memcpy(&i, at, 4);
    std::snprintf(text, sizeof text, "%d", i);
  } else if (elementBytes(dataType) == 4) {
    uint32_t u = 0;
    std::memcpy(&u, at, 4);
    std::snprintf(text, sizeof text, "%u", u);
  } else if (dataType == UME_DATATYPE_SFIXED_POINT_8) {
    std::snprintf(text, sizeof text, "%d", static_cast<int8_t>(*at));
  } else {
    std::snprintf(text, sizeof text, "%u", *at);
  }
  return text;
}

// At most `limit` values of a tensor's bytes.
std::string valuesText(uint32_t dataType, const std::vector<uint8_t>& bytes, size_t limit = 48) {
  const size_t width = elementBytes(dataType);
  const size_t count = bytes.size() / width;
  std::string s = "{";
  for (size_t i = 0; i < count && i < limit; ++i) s += (i ? ", " : "") + valueText(dataType, &bytes[i * width]);
  if (count > limit) s += ", ... (" + std::to_string(count) + " values)";
  return s + "}";
}

std::string tensorText(const TemplateTensor& t) {
  std::string s = (t.type == UME_TENSOR_TYPE_STATIC      ? "STATIC "
                   : t.type == UME_TENSOR_TYPE_APP_WRITE ? "app "
                                                         : "") +
                  typeText(t.dataType) + " " + dimsText(t.dims);
  if (t.quant == TemplateTensor::Quant::ScaleOffset) {
    char q[64];
    std::snprintf(q, sizeof q, " scale %.9g zero point %d", static_cast<double>(t.scale), -t.offset);
    s += q;
  }
  return s;
}

std::string variantText(const Variant& v) {
  std::string s;
  for (const TemplateParam& p : v.params) {
    if (p.isTensor) {
      s += "    param " + p.tensor.paramName + " " + dimsText(p.tensor.dims) + " " +
           valuesText(p.tensor.dataType, p.tensor.data) + "\n";
    } else {
      uint8_t word[4];
      std::memcpy(word, &p.scalar.word, 4);
      s += "    param " + p.scalar.name + " (" + typeText(p.scalar.dataType) + ") " +
           valueText(p.scalar.dataType == UME_DATATYPE_FLOAT_32 ? UME_DATATYPE_FLOAT_32 : UME_DATATYPE_UINT_32, word) +
           "\n";
    }
  }
  for (size_t i = 0; i < v.inputs.size(); ++i) {
    s += "    input " + std::to_string(i) + ": " + tensorText(v.inputs[i]) + " " +
         valuesText(v.inputs[i].dataType, v.inputs[i].data) + "\n";
  }
  s += "    output: " + tensorText(v.output) + "\n";
  return s;
}

const std::string& opTypeOf(const Pair& pair, const Variant& v) { return v.opType.empty() ? pair.opType : v.opType; }

// A finding: printed, then (unless the run keeps going) the process aborts
// so that libFuzzer writes the input out.
void report(const Pair& pair, const std::string& kind, const std::string& detail, const Outcome& a, const Outcome& b) {
  ++g_counts[pair.opType].findings;
  const std::string key = pair.opType + " (" + pair.config + "): " + kind;
  const uint64_t seen = ++g_findingKinds[key];
  if (g_keepGoing && seen > 3) return;
  const Outcome& x = a.xnnPack ? a : b;
  const Outcome& k = a.xnnPack ? b : a;
  const Variant& xv = a.xnnPack ? pair.a : pair.b;
  const Variant& kv = a.xnnPack ? pair.b : pair.a;
  std::fprintf(stderr,
               "\n==== Differential finding: %s, %s ====\n%s\n"
               "  XNNPACK node (%s %s): %s, status %" PRIu64
               "\n%s    result: %s\n"
               "  kernel node (%s %s): %s, status %" PRIu64 "\n%s    result: %s\n",
               pair.opType.c_str(), kind.c_str(), detail.c_str(), opTypeOf(pair, xv).c_str(), xv.how.c_str(),
               stageOf(x), static_cast<uint64_t>(x.status), variantText(xv).c_str(),
               valuesText(xv.output.dataType, x.output, 256).c_str(), opTypeOf(pair, kv).c_str(), kv.how.c_str(),
               stageOf(k), static_cast<uint64_t>(k.status), variantText(kv).c_str(),
               valuesText(kv.output.dataType, k.output, 256).c_str());
  if (!g_keepGoing) {
    printCounts();
    std::abort();
  }
}

float floatAt(const std::vector<uint8_t>& bytes, size_t i) {
  float f = 0;
  std::memcpy(&f, &bytes[i * 4], 4);
  return f;
}

// The element offsets of a box of leading extents within a tensor of `dims`.
std::vector<size_t> boxOffsets(const std::vector<uint32_t>& box, const std::vector<uint32_t>& dims) {
  std::vector<size_t> offsets(elementCount(box));
  for (size_t e = 0; e < offsets.size(); ++e) {
    size_t rest = e, offset = 0, stride = 1;
    for (size_t d = box.size(); d-- > 0;) {
      offset += (rest % box[d]) * stride;
      rest /= box[d];
      stride *= dims[d];
    }
    offsets[e] = offset;
  }
  return offsets;
}

void compare(const Pair& pair) {
  Counts& counts = g_counts[pair.opType];
  ++counts.tried;
  Outcome a = run(opTypeOf(pair, pair.a), pair.a);
  Outcome b = run(opTypeOf(pair, pair.b), pair.b);
  if (!a.validated && !b.validated) {
    ++counts.refusedBoth;
    return;
  }
  if (!a.validated || !b.validated) {
    ++counts.refusedOne;
    return;
  }
  // The path is known once the node was added; a pair the factory sent down
  // one path tells nothing about the other.
  if (!a.added && !b.added) {
    ++counts.refusedBoth;
    return;
  }
  if (a.added && b.added && a.xnnPack == b.xnnPack) {
    ++counts.samePath;
    return;
  }
  if (!b.added && pair.bMayRefuseAtAdd) {
    ++counts.refusedOne;
    return;
  }
  // A side refused at graphAddNode took the other path than the side the
  // factory built: the variation is made to change nothing else.
  const bool inferred = !a.added || !b.added;
  if (!a.added) a.xnnPack = !b.xnnPack;
  if (!b.added) b.xnnPack = !a.xnnPack;
  if (a.executed != b.executed) {
    // Validation accepted both; one path computed what the other refused.
    const Outcome& x = a.xnnPack ? a : b;
    const Outcome& k = a.xnnPack ? b : a;
    report(pair, std::string("XNNPACK ") + stageOf(x) + ", kernel " + stageOf(k),
           std::string("  validation accepts both; one path computes what the other refuses") +
               (inferred ? " (the side refused at graphAddNode is taken to be on the other path)" : ""),
           a, b);
    return;
  }
  if (!a.executed) {
    ++counts.refusedBoth;
    return;
  }
  ++counts.compared;
  const uint32_t type = pair.a.output.dataType;
  const size_t width = elementBytes(type);
  // Compared element by element, or (where one side has channels or windows
  // the other lacks) over the box both compute.
  std::vector<size_t> offsetsA, offsetsB;
  if (pair.compared.empty()) {
    if (a.output.size() != b.output.size()) {
      report(pair, "output sizes differ", "  the two outputs hold different element counts", a, b);
      return;
    }
    offsetsA.resize(a.output.size() / width);
    for (size_t i = 0; i < offsetsA.size(); ++i) offsetsA[i] = i;
    offsetsB = offsetsA;
  } else {
    offsetsA = boxOffsets(pair.compared, pair.a.output.dims);
    offsetsB = boxOffsets(pair.compared, pair.b.output.dims);
  }
  size_t mismatches = 0;
  std::map<std::string, uint64_t> known;
  size_t first = 0;
  std::string firstText;
  for (size_t e = 0; e < offsetsA.size(); ++e) {
    const size_t ia = offsetsA[e];
    const size_t ib = offsetsB[e];
    bool agree = true;
    if (type == UME_DATATYPE_FLOAT_32) {
      const float x = floatAt(a.xnnPack ? a.output : b.output, a.xnnPack ? ia : ib);
      const float k = floatAt(a.xnnPack ? b.output : a.output, a.xnnPack ? ib : ia);
      // The field is worked out only for the elements that differ.
      if (!(x == k || (std::isnan(x) && std::isnan(k)))) {
        const ElementVerdict verdict = compareFloatElement(pair.rule, pair.field ? pair.field(ia) : Field{}, x, k);
        agree = verdict.agree;
        if (verdict.known) ++known[verdict.known];
      }
    } else {
      agree = std::abs(static_cast<int>(a.output[ia]) - static_cast<int>(b.output[ib])) <= 1;
    }
    if (!agree && mismatches++ == 0) {
      first = ia;
      const Outcome& x0 = a.xnnPack ? a : b;
      const Outcome& k0 = a.xnnPack ? b : a;
      const size_t ix = a.xnnPack ? ia : ib;
      const size_t ik = a.xnnPack ? ib : ia;
      firstText =
          "XNNPACK " + valueText(type, &x0.output[ix * width]) + ", kernel " + valueText(type, &k0.output[ik * width]);
    }
  }
  for (const auto& [kind, elements] : known) {
    KnownCounts& n = g_known[pair.opType][kind];
    ++n.pairs;
    n.elements += elements;
  }
  if (mismatches > 0) {
    char detail[256];
    std::snprintf(detail, sizeof detail, "  %zu of %zu compared elements differ; first at element %zu of side a: %s",
                  mismatches, offsetsA.size(), first, firstText.c_str());
    report(pair, "outputs differ", detail, a, b);
  }
}

// ---- What reaches an element ----

// The output element of an NHWC tensor of `channels` channels and rows of
// `width` pixels, from its offset.
struct Pixel {
  uint32_t n, y, x, c;
  static Pixel of(size_t i, uint32_t height, uint32_t width, uint32_t channels) {
    Pixel p{};
    p.c = static_cast<uint32_t>(i % channels);
    i /= channels;
    p.x = static_cast<uint32_t>(i % width);
    i /= width;
    p.y = static_cast<uint32_t>(i % height);
    p.n = static_cast<uint32_t>(i / height);
    return p;
  }
};

// ---- The pairs ----

constexpr uint32_t F32 = UME_DATATYPE_FLOAT_32;
constexpr uint32_t U8 = UME_DATATYPE_UFIXED_POINT_8;
constexpr uint32_t APP = UME_TENSOR_TYPE_APP_WRITE;
constexpr uint32_t STATIC = UME_TENSOR_TYPE_STATIC;
constexpr uint32_t OUT = UME_TENSOR_TYPE_APP_READ;

// The bounds the closing clamp of XNNPACK's convolution, dense and pooling
// operators writes for a NaN: a single node's, infinite or (where the kernel
// clamps to the finite floats) the largest finite float.
const std::vector<float> kOperatorBounds = {-INFINITY, INFINITY, -FLT_MAX, FLT_MAX};

float maxAbsFinite(const std::vector<float>& values) {
  float m = 0.0f;
  for (float x : values)
    if (std::isfinite(x)) m = std::max(m, std::fabs(x));
  return m;
}

// An activation operand of `dims`: float data, or uint8 with its own scale
// and zero point.
TemplateTensor activation(FuzzInput& in, Values& v, bool u8, const FloatStyle& style, std::vector<uint32_t> dims,
                          std::vector<float>* keep = nullptr) {
  const uint64_t n = elementCount(dims);
  if (u8) return quantized(tensor(APP, U8, std::move(dims), bytesOf(v, n)), drawScale(in), in.byte());
  std::vector<float> values = floats(v, style, n);
  if (keep) *keep = values;
  return tensor(APP, F32, std::move(dims), floatBytes(values));
}

TemplateTensor outputLike(FuzzInput& in, bool u8, std::vector<uint32_t> dims) {
  if (u8) return quantized(tensor(OUT, U8, std::move(dims)), drawScale(in), in.byte());
  return tensor(OUT, F32, std::move(dims));
}

// The bias of an 8-bit product (accumulator scale input scale x weight
// scale), in one of the types the 8-bit convolutions and dense take: int32
// accumulator values; 32-bit fixed point read as they are (no scale) or
// requantized from a scale of its own; or 8-bit fixed point, requantized.
TemplateTensor eightBitBias(FuzzInput& in, Values& v, uint32_t count, float accumulatorScale) {
  const uint8_t kind = in.byte();
  if ((kind & 3) == 3) {
    constexpr float kFactors[] = {1.0f, 8.0f, 40.0f, 0.3f};
    return quantized(tensor(STATIC, U8, {count}, bytesOf(v, count)), accumulatorScale * kFactors[(kind >> 2) & 3],
                     static_cast<int32_t>(v.below(256)));
  }
  std::vector<int32_t> bias(count);
  for (int32_t& x : bias) x = static_cast<int32_t>(v.below(4001)) - 2000;
  if ((kind >> 4) == 0xF) bias[v.below(count)] = (v.next() & 1) ? std::numeric_limits<int32_t>::min() : INT32_MAX;
  std::vector<uint8_t> bytes(count * 4);
  std::memcpy(bytes.data(), bias.data(), bytes.size());
  if ((kind & 3) == 0) return tensor(STATIC, UME_DATATYPE_INT_32, {count}, bytes);
  TemplateTensor t = tensor(STATIC, UME_DATATYPE_SFIXED_POINT_32, {count}, bytes);
  if ((kind & 3) == 1) return t;
  constexpr float kFactors[] = {1.0f, 0.5f, 3.0f, 0.01f};
  return quantized(t, accumulatorScale * kFactors[(kind >> 2) & 3], static_cast<int32_t>(v.below(21)) - 10);
}

// Conv2d and DepthWiseConv2d: weights (and bias) STATIC against the same
// data in application tensors; for 8-bit weights also unsigned against
// signed weights holding the same values (bytes less 128 on a zero point
// less 128), which only the kernel takes.
Pair convolution(FuzzInput& in, Values& v, bool depthwise) {
  Pair p;
  p.opType = depthwise ? "DepthWiseConv2d" : "Conv2d";
  const bool u8 = (in.byte() & 3) == 0;
  const FloatStyle style = floatStyle(in, true);
  const uint8_t shape = in.byte();
  const uint32_t groups = depthwise ? 0 : ((shape & 3) == 0 ? 2 + in.byte() % 3 : 1);
  const uint32_t batches = 1 + (shape >> 2) % 2;
  const uint32_t h = 1 + in.byte() % 9, w = 1 + in.byte() % 9;
  uint32_t kh = 1 + in.byte() % 3, kw = 1 + in.byte() % 3;
  const uint32_t sh = 1 + in.byte() % 3, sw = 1 + in.byte() % 3;
  const uint8_t dil = in.byte();
  const uint32_t dh = 1 + (dil & 1), dw = 1 + ((dil >> 1) & 1);
  const uint32_t pads[4] = {in.byte() % 3u, in.byte() % 3u, in.byte() % 3u, in.byte() % 3u};
  if (dh * (kh - 1) + 1 > h + pads[0] + pads[1]) kh = 1;
  if (dw * (kw - 1) + 1 > w + pads[2] + pads[3]) kw = 1;
  uint32_t cin = 0, cout = 0;
  std::vector<uint32_t> weightDims;
  if (depthwise) {
    cin = 1 + in.byte() % 6;
    cout = cin * (1 + in.byte() % 2);
    weightDims = {kh, kw, 1, cout};
  } else {
    cin = groups * (1 + in.byte() % 4);
    cout = groups * (1 + in.byte() % 4);
    weightDims = {kh, kw, cin / groups, cout};
  }
  const uint32_t oh = (h + pads[0] + pads[1] - dh * (kh - 1) - 1) / sh + 1;
  const uint32_t ow = (w + pads[2] + pads[3] - dw * (kw - 1) - 1) / sw + 1;
  const bool withBias = (in.byte() & 3) != 0;

  std::vector<float> inputValues, weightValues, biasValues;
  Variant a;
  a.params = {u32Tensor("stride", {2}, {sh, sw}), u32Tensor("pad_amount", {2, 2}, {pads[0], pads[1], pads[2], pads[3]}),
              u32Tensor("dilation", {2}, {dh, dw})};
  if (!depthwise) a.params.push_back(scalar("group", UME_DATATYPE_UINT_32, groups));
  a.inputs.push_back(activation(in, v, u8, style, {batches, h, w, cin}, &inputValues));
  if (u8) {
    a.inputs.push_back(
        quantized(tensor(STATIC, U8, weightDims, bytesOf(v, elementCount(weightDims))), drawScale(in), in.byte()));
    if (withBias) a.inputs.push_back(eightBitBias(in, v, cout, a.inputs[0].scale * a.inputs[1].scale));
  } else {
    weightValues = floats(v, style, elementCount(weightDims));
    a.inputs.push_back(tensor(STATIC, F32, weightDims, floatBytes(weightValues)));
    if (withBias) {
      biasValues = floats(v, style, cout);
      a.inputs.push_back(tensor(STATIC, F32, {cout}, floatBytes(biasValues)));
    }
  }
  a.output = outputLike(in, u8, {batches, oh, ow, cout});
  a.how = "weights STATIC";
  Variant b = a;
  const uint8_t vary = in.byte();
  const bool signedWeights = u8 && (vary & 4) != 0;
  if (signedWeights) {
    TemplateTensor& weights = b.inputs[1];
    weights.dataType = UME_DATATYPE_SFIXED_POINT_8;
    for (uint8_t& q : weights.data) q ^= 0x80;
    weights.offset += 128;
    p.bMayRefuseAtAdd = weights.offset != 0;
  }
  if (!signedWeights || (vary & 2) != 0) b.inputs[1].type = APP;
  const bool biasToo = withBias && (vary & 1);
  if (biasToo) b.inputs[2].type = APP;
  b.how = std::string("weights ") + (signedWeights ? "signed 8-bit, " : "") +
          (b.inputs[1].type == APP ? "an application input" : "STATIC") +
          (biasToo ? ", bias an application input" : "");
  const double taps = static_cast<double>(kh) * kw * (depthwise ? 1 : cin / groups);
  p.rule.tolerance = {
      1e-5, 1e-6 * (taps * maxAbsFinite(inputValues) * maxAbsFinite(weightValues) + maxAbsFinite(biasValues))};
  p.config = std::string(u8 ? "uint8" : "float32") + (groups > 1 ? ", grouped" : "") +
             (signedWeights ? ", signed weights" : "") +
             (u8 && withBias ? ", bias " + typeText(a.inputs[2].dataType) : "");
  p.rule.clampBounds = kOperatorBounds;
  p.rule.finiteClamp = true;
  if (!u8) {
    p.field = [=](size_t i) {
      const Pixel o = Pixel::of(i, oh, ow, cout);
      const uint32_t perGroup = depthwise ? 1 : cin / groups;
      const uint32_t firstChannel = depthwise ? o.c / (cout / cin) : o.c / (cout / groups) * perGroup;
      Reach r;
      for (uint32_t ky = 0; ky < kh; ++ky) {
        for (uint32_t kx = 0; kx < kw; ++kx) {
          const int64_t iy = int64_t{o.y} * sh - pads[0] + int64_t{ky} * dh;
          const int64_t ix = int64_t{o.x} * sw - pads[2] + int64_t{kx} * dw;
          const bool padding = iy < 0 || iy >= h || ix < 0 || ix >= w;
          for (uint32_t c = 0; c < perGroup; ++c) {
            const float x = padding ? 0.0f : inputValues[((o.n * h + iy) * w + ix) * cin + firstChannel + c];
            r.product(x, weightValues[((ky * kw + kx) * perGroup + c) * cout + o.c], padding);
          }
        }
      }
      if (!biasValues.empty()) {
        r.operand(biasValues[o.c]);
        r.term(biasValues[o.c]);
      }
      return r.sum();
    };
  }
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

// FullyConnected: weights [units, depth] STATIC against an application input.
Pair fullyConnected(FuzzInput& in, Values& v) {
  Pair p;
  p.opType = "FullyConnected";
  const bool u8 = (in.byte() & 3) == 0;
  const FloatStyle style = floatStyle(in, true);
  const uint32_t depth = 1 + in.byte() % 12;
  const uint32_t units = 1 + in.byte() % 10;
  const uint8_t shape = in.byte();
  // The rows as the input holds them: rank 1 to 4, the last dim the depth.
  std::vector<uint32_t> inputDims;
  const uint32_t rank = 1 + shape % 4;
  for (uint32_t d = 0; d + 1 < rank; ++d) inputDims.push_back(1 + in.byte() % 3);
  inputDims.push_back(depth);
  const uint32_t rows = static_cast<uint32_t>(elementCount(inputDims) / depth);
  const bool keepDims = (shape & 0x30) == 0x30;
  std::vector<uint32_t> outputDims;
  if (keepDims) {
    outputDims = inputDims;
    outputDims.back() = units;
  } else if ((shape & 0xC0) == 0xC0) {
    outputDims = {units};  // a rank-1 output
  } else {
    outputDims = {rows, units};
  }
  const bool withBias = (in.byte() & 3) != 0;
  std::vector<float> inputValues, weightValues, biasValues;
  Variant a;
  if (keepDims) a.params.push_back(scalar("keep_dims", UME_DATATYPE_BOOL_8, 1));
  a.inputs.push_back(activation(in, v, u8, style, inputDims, &inputValues));
  if (u8) {
    a.inputs.push_back(
        quantized(tensor(STATIC, U8, {units, depth}, bytesOf(v, units * depth)), drawScale(in), in.byte()));
    if (withBias) a.inputs.push_back(eightBitBias(in, v, units, a.inputs[0].scale * a.inputs[1].scale));
  } else {
    weightValues = floats(v, style, units * depth);
    a.inputs.push_back(tensor(STATIC, F32, {units, depth}, floatBytes(weightValues)));
    if (withBias) {
      biasValues = floats(v, style, units);
      a.inputs.push_back(tensor(STATIC, F32, {units}, floatBytes(biasValues)));
    }
  }
  a.output = outputLike(in, u8, outputDims);
  a.how = "weights STATIC";
  Variant b = a;
  b.inputs[1].type = APP;
  const bool biasToo = withBias && (in.byte() & 1);
  if (biasToo) b.inputs[2].type = APP;
  b.how = biasToo ? "weights and bias application inputs" : "weights an application input";
  p.rule.tolerance = {
      1e-5, 1e-6 * (depth * maxAbsFinite(inputValues) * maxAbsFinite(weightValues) + maxAbsFinite(biasValues))};
  p.config = std::string(u8 ? "uint8" : "float32") + ", input rank " + std::to_string(rank) + ", output rank " +
             std::to_string(outputDims.size()) + (u8 && withBias ? ", bias " + typeText(a.inputs[2].dataType) : "");
  p.rule.clampBounds = kOperatorBounds;
  p.rule.finiteClamp = true;
  if (!u8) {
    p.field = [=](size_t i) {
      const size_t row = i / units, unit = i % units;
      Reach r;
      for (uint32_t k = 0; k < depth; ++k)
        r.product(inputValues[row * depth + k], weightValues[unit * depth + k], false);
      if (!biasValues.empty()) {
        r.operand(biasValues[unit]);
        r.term(biasValues[unit]);
      }
      return r.sum();
    };
  }
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

struct PoolGeometry {
  uint32_t h, w, kh, kw, sh, sw;
  uint32_t pads[4];
  bool ceil;
  // An output size per the rounding mode, 0 when the window does not fit.
  static uint32_t out(uint32_t size, uint32_t before, uint32_t after, uint32_t filter, uint32_t stride, bool ceil) {
    const uint32_t padded = size + before + after;
    if (padded < filter) return 0;
    const uint32_t span = padded - filter;
    return (ceil ? span + stride - 1 : span) / stride + 1;
  }
  uint32_t oh() const { return out(h, pads[0], pads[1], kh, sh, ceil); }
  uint32_t ow() const { return out(w, pads[2], pads[3], kw, sw, ceil); }
  std::vector<TemplateParam> params() const {
    return {u32Tensor("filter_size", {2}, {kh, kw}), u32Tensor("stride", {2}, {sh, sw}),
            u32Tensor("pad_amount", {2, 2}, {pads[0], pads[1], pads[2], pads[3]}),
            scalar("rounding_mode", UME_DATATYPE_UINT_32, ceil ? 1 : 0)};
  }
  // How the pool combines a window: its largest cell, or its average over
  // the input cells or over the cells within the declared padding.
  enum class Pooling { Max, AverageOfInput, AverageOfPadded };
  // The field of output element i over an NHWC input of `channels`: the
  // input cells of its window (padding holds none).
  Field window(const std::vector<float>& input, uint32_t channels, size_t i, Pooling pooling) const {
    const Pixel o = Pixel::of(i, oh(), ow(), channels);
    Reach r;
    uint32_t inputCells = 0, paddedCells = 0;
    for (uint32_t ky = 0; ky < kh; ++ky) {
      for (uint32_t kx = 0; kx < kw; ++kx) {
        const int64_t iy = int64_t{o.y} * sh - pads[0] + ky;
        const int64_t ix = int64_t{o.x} * sw - pads[2] + kx;
        if (iy >= -int64_t{pads[0]} && iy < int64_t{h} + pads[1] && ix >= -int64_t{pads[2]} &&
            ix < int64_t{w} + pads[3])
          ++paddedCells;
        if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
        ++inputCells;
        const float x = input[((o.n * h + iy) * w + ix) * channels + o.c];
        if (pooling == Pooling::Max) {
          r.cell(x);
        } else {
          r.operand(x);
          r.term(x);
        }
      }
    }
    switch (pooling) {
      case Pooling::Max: return r.maximum();
      case Pooling::AverageOfInput: return r.average(inputCells);
      default: return r.average(paddedCells);
    }
  }
};

// Mostly a geometry XNNPACK takes: a stride the window covers, padding
// narrower than the window; now and then padding as wide as it (windows
// wholly in the padding, which take the kernel).
PoolGeometry poolGeometry(FuzzInput& in, bool padded) {
  PoolGeometry g{};
  g.h = 1 + in.byte() % 9;
  g.w = 1 + in.byte() % 9;
  g.kh = 1 + in.byte() % 4;
  g.kw = 1 + in.byte() % 4;
  const uint8_t s = in.byte();
  const bool anyStride = (s & 0xC0) == 0xC0;
  g.sh = anyStride ? 1 + s % 5 : 1 + s % g.kh;
  g.sw = anyStride ? 1 + (s >> 3) % 5 : 1 + (s >> 3) % g.kw;
  const uint8_t pad = in.byte();
  const uint8_t mode = in.byte();
  g.ceil = (mode & 1) != 0;
  const bool widePads = (mode & 2) != 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t drawn = padded ? ((pad >> (2 * i)) & 3) : 0;
    g.pads[i] = widePads ? drawn : drawn % (i < 2 ? g.kh : g.kw);
  }
  g.kh = std::min(g.kh, g.h + g.pads[0] + g.pads[1]);
  g.kw = std::min(g.kw, g.w + g.pads[2] + g.pads[3]);
  return g;
}

// PoolMax2d: the channel count XNNPACK needs (a multiple of four) against
// the same data with channels added; the shared channels are compared.
Pair poolMax(FuzzInput& in, Values& v) {
  Pair p;
  p.opType = "PoolMax2d";
  const bool u8 = (in.byte() & 3) == 0;
  const FloatStyle style = floatStyle(in, false);
  const PoolGeometry g = poolGeometry(in, true);
  const uint32_t batches = 1 + in.byte() % 2;
  const uint32_t channels = 1 + in.byte() % 9;
  const uint32_t wider = channels % 4 == 0 ? channels + 1 + in.byte() % 3 : (channels + 3) / 4 * 4;
  Variant a;
  a.params = g.params();
  std::vector<float> values;
  a.inputs.push_back(activation(in, v, u8, style, {batches, g.h, g.w, wider}, &values));
  // The narrow side holds the wide side's leading channels.
  Variant b = a;
  b.inputs[0].dims.back() = channels;
  std::vector<uint8_t> narrow;
  const size_t width = elementBytes(a.inputs[0].dataType);
  for (size_t pixel = 0; pixel < elementCount(a.inputs[0].dims) / wider; ++pixel) {
    const uint8_t* from = &a.inputs[0].data[pixel * wider * width];
    narrow.insert(narrow.end(), from, from + channels * width);
  }
  b.inputs[0].data = std::move(narrow);
  a.output = tensor(OUT, a.inputs[0].dataType, {batches, g.oh(), g.ow(), wider});
  a.output.quant = a.inputs[0].quant;
  a.output.scale = a.inputs[0].scale;
  a.output.offset = a.inputs[0].offset;
  b.output = a.output;
  b.output.dims.back() = channels;
  a.how = std::to_string(wider) + " channels";
  b.how = std::to_string(channels) + " channels";
  p.compared = b.output.dims;
  p.rule.tolerance = {0.0, 0.0};
  p.config = std::string(u8 ? "uint8" : "float32") + (g.ceil ? ", CEIL" : "");
  p.rule.clampBounds = kOperatorBounds;
  p.rule.maxOverWindow = true;
  if (!u8) p.field = [=](size_t i) { return g.window(values, wider, i, PoolGeometry::Pooling::Max); };
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

// PoolAvg2d, in one of three forms:
// - without padding and with every window inside the input:
//   "count_pad_for_edges" then changes nothing but the path;
// - padding declared and counted against the same padding written into the
//   input (zeros, or the zero point) and not counted: the float pool takes
//   XNNPACK only for the second, the 8-bit one only for the first;
// - (float) padding declared and not counted against more of it after the
//   last row or column, so that a last window holds no input and the pool
//   takes the kernel; the windows both have are compared.
Pair poolAvg(FuzzInput& in, Values& v) {
  Pair p;
  p.opType = "PoolAvg2d";
  const bool u8 = (in.byte() & 3) == 0;
  const FloatStyle style = floatStyle(in, false);
  const uint8_t form = in.byte() % 3;
  const bool writePadding = form == 1 || (form == 2 && u8);
  PoolGeometry g = poolGeometry(in, form != 0);
  if (form == 0 && g.ceil && ((g.h - g.kh) % g.sh != 0 || (g.w - g.kw) % g.sw != 0)) g.ceil = false;
  const uint32_t batches = 1 + in.byte() % 2;
  const uint32_t channels = 1 + in.byte() % 9;
  Variant a;
  a.params = g.params();
  std::vector<float> values;
  a.inputs.push_back(activation(in, v, u8, style, {batches, g.h, g.w, channels}, &values));
  a.output = outputLike(in, u8, {batches, g.oh(), g.ow(), channels});
  Variant b = a;
  if (form == 0) {
    a.params.push_back(scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 0));
    b.params.push_back(scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 1));
    a.how = "count_pad_for_edges 0";
    b.how = "count_pad_for_edges 1";
  } else if (writePadding) {
    PoolGeometry written = g;
    written.h += g.pads[0] + g.pads[1];
    written.w += g.pads[2] + g.pads[3];
    std::fill(std::begin(written.pads), std::end(written.pads), 0u);
    const size_t width = elementBytes(a.inputs[0].dataType);
    std::vector<uint8_t> zero(width, 0);
    if (u8) zero[0] = static_cast<uint8_t>(-a.inputs[0].offset);
    std::vector<uint8_t> data;
    data.reserve(batches * written.h * written.w * channels * width);
    for (uint32_t n = 0; n < batches; ++n) {
      for (uint32_t y = 0; y < written.h; ++y) {
        for (uint32_t x = 0; x < written.w; ++x) {
          const int64_t iy = int64_t{y} - g.pads[0], ix = int64_t{x} - g.pads[2];
          const bool inside = iy >= 0 && iy < g.h && ix >= 0 && ix < g.w;
          for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* from =
                inside ? &a.inputs[0].data[(((n * g.h + iy) * g.w + ix) * channels + c) * width] : zero.data();
            data.insert(data.end(), from, from + width);
          }
        }
      }
    }
    b.params = written.params();
    b.inputs[0].dims = {batches, written.h, written.w, channels};
    b.inputs[0].data = std::move(data);
    a.params.push_back(scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 1));
    b.params.push_back(scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 0));
    a.how = "padding declared, counted";
    b.how = "padding written into the input, count_pad_for_edges 0";
  } else {
    // The least padding after the last row (or column) that leaves a last
    // window without input cells.
    const bool rows = (in.byte() & 1) == 0;
    PoolGeometry longer = g;
    const uint32_t axis = rows ? 0 : 1;
    uint32_t& after = longer.pads[2 * axis + 1];
    const uint32_t size = rows ? g.h : g.w;
    const uint32_t stride = rows ? g.sh : g.sw;
    while (after < 64) {
      ++after;
      const uint32_t windows = rows ? longer.oh() : longer.ow();
      if ((windows - 1) * stride >= size + longer.pads[2 * axis]) break;
    }
    b.params = longer.params();
    b.output.dims = {batches, longer.oh(), longer.ow(), channels};
    a.params.push_back(scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 0));
    b.params.push_back(scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 0));
    a.how = "padding declared, not counted";
    b.how = std::string("padding after the last ") + (rows ? "row" : "column") + " grown to " + std::to_string(after);
    p.compared = a.output.dims;
  }
  p.rule.tolerance = {1e-5, 1e-6 * maxAbsFinite(values)};
  p.config = std::string(u8 ? "uint8" : "float32") +
             (form == 0      ? ""
              : writePadding ? ", padding written"
                             : ", padded") +
             (g.ceil ? ", CEIL" : "");
  p.rule.clampBounds = kOperatorBounds;
  // Where side a's pool counts padding, it divides by the part of the
  // window within the declared padding.
  const PoolGeometry::Pooling averaging =
      writePadding ? PoolGeometry::Pooling::AverageOfPadded : PoolGeometry::Pooling::AverageOfInput;
  if (!u8) p.field = [=](size_t i) { return g.window(values, channels, i, averaging); };
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

// The field of an element-wise element: the operands' elements at its
// offset, summed (one operand: itself) and clamped to [low, high] where a
// bound is given (an add has no clamp: a NaN sum passes on).
std::function<Field(size_t)> sameElement(std::vector<float> x, std::vector<float> y = {}, float low = -INFINITY,
                                         float high = INFINITY) {
  return [x = std::move(x), y = std::move(y), low, high](size_t i) {
    Reach r;
    r.operand(x[i]);
    r.term(x[i]);
    if (!y.empty()) {
      r.operand(y[i]);
      r.term(y[i]);
    }
    const bool bounded = low != -INFINITY || high != INFINITY;
    return bounded ? r.clamped(low, high) : r.sum();
  };
}

// ElementWiseAdd: [1, s...] + [1, s...] against [1, s...] + [s...] (the
// second operand broadcast along a leading axis of one).
Pair add(FuzzInput& in, Values& v) {
  Pair p;
  p.opType = "ElementWiseAdd";
  const bool u8 = (in.byte() & 3) == 0;
  const FloatStyle style = floatStyle(in, false);
  const uint8_t r = in.byte();
  const uint32_t rank = (r & 0xE0) == 0xE0 ? 6 + r % 3 : 2 + r % 4;
  std::vector<uint32_t> dims{1};
  for (uint32_t d = 1; d < rank; ++d) dims.push_back(1 + in.byte() % (rank > 5 ? 3 : 6));
  Variant a;
  std::vector<float> x, y;
  a.inputs.push_back(activation(in, v, u8, style, dims, &x));
  a.inputs.push_back(activation(in, v, u8, style, dims, &y));
  a.output = outputLike(in, u8, dims);
  Variant b = a;
  b.inputs[1].dims.erase(b.inputs[1].dims.begin());
  a.how = "equal shapes";
  b.how = "second operand broadcast";
  p.rule.tolerance = {1e-6, 0.0};
  p.config = std::string(u8 ? "uint8" : "float32") + ", rank " + std::to_string(rank);
  if (!u8) p.field = sameElement(std::move(x), std::move(y));
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

// Softmax over the last axis of [s..., n] against the same axis of
// [s..., n, 1], which is no longer the last.
Pair softmax(FuzzInput& in, Values& v) {
  Pair p;
  p.opType = "Softmax";
  const bool u8 = (in.byte() & 3) == 0;
  const FloatStyle style = floatStyle(in, false);
  const uint32_t rank = 1 + in.byte() % 4;
  std::vector<uint32_t> dims;
  for (uint32_t d = 0; d + 1 < rank; ++d) dims.push_back(1 + in.byte() % 4);
  dims.push_back(1 + in.byte() % 16);
  Variant a;
  std::vector<float> values;
  a.inputs.push_back(activation(in, v, u8, style, dims, &values));
  a.output = u8 ? quantized(tensor(OUT, U8, dims), 1.0f / 256.0f, 0) : tensor(OUT, F32, dims);
  if (in.byte() & 1) a.params.push_back(scalar("axis", UME_DATATYPE_UINT_32, rank - 1));
  Variant b = a;
  b.params = {scalar("axis", UME_DATATYPE_UINT_32, rank - 1)};
  b.inputs[0].dims.push_back(1);
  b.output.dims.push_back(1);
  a.how = "axis " + std::to_string(rank - 1) + " of rank " + std::to_string(rank);
  b.how = "axis " + std::to_string(rank - 1) + " of rank " + std::to_string(rank + 1);
  p.rule.tolerance = {1e-4, 1e-6};
  p.config = std::string(u8 ? "uint8" : "float32");
  if (!u8) {
    const uint32_t n = dims.back();
    p.field = [values, n](size_t i) {
      Reach r;
      for (size_t j = i / n * n; j < (i / n + 1) * n; ++j) r.cell(values[j]);
      return r.softmax(i % n);
    };
  }
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

// Relu, ReluMinMax and Relu6. uint8: the output on the input's quantization
// (XNNPACK copies) against an output scale one float step larger (the
// kernel rescales by a ratio that moves no value by a step). float: the op
// (XNNPACK's clamp) against ElementWiseNeuron's RELU or RELU_MIN_MAX over
// the same range, which only the kernel computes.
Pair activationPair(FuzzInput& in, Values& v, const std::string& opType) {
  Pair p;
  p.opType = opType;
  const bool u8 = (in.byte() & 1) == 0;
  const FloatStyle style = floatStyle(in, false);
  const uint32_t rank = 1 + in.byte() % 4;
  std::vector<uint32_t> dims;
  for (uint32_t d = 0; d < rank; ++d) dims.push_back(1 + in.byte() % 6);
  Variant a;
  std::vector<float> values;
  a.inputs.push_back(activation(in, v, u8, style, dims, &values));
  // Bounds as given, NaN among them now and then (refused by validation, or
  // at graphAddNode, on both paths).
  constexpr float kBounds[] = {0.0f, 6.0f, -1.0f, 1.0f, 0.5f, -6.0f, 3.0f, 100.0f, -0.25f, 0.1f, NAN, 2.5f};
  float low = 0.0f;
  float high = opType == "Relu6" ? 6.0f : INFINITY;
  if (opType == "ReluMinMax") {
    low = kBounds[in.byte() % 12];
    high = kBounds[in.byte() % 12];
    if (low > high) std::swap(low, high);
    a.params = {floatScalar("min_value", low), floatScalar("max_value", high)};
  } else if (opType == "Relu6") {
    // Relu6 takes either bound, both or neither, in any order.
    const uint8_t given = in.byte();
    if (given & 1) {
      low = kBounds[in.byte() % 12];
      a.params.push_back(floatScalar("min_value", low));
    }
    if (given & 2) {
      high = kBounds[in.byte() % 12];
      a.params.push_back(floatScalar("max_value", high));
    }
  }
  a.output = a.inputs[0];
  a.output.type = OUT;
  a.output.data.clear();
  Variant b = a;
  if (u8) {
    b.output.scale = std::nextafter(a.output.scale, std::numeric_limits<float>::infinity());
    a.how = "output on the input's scale";
    b.how = "output scale one float step larger";
  } else {
    b.opType = "ElementWiseNeuron";
    const bool relu = opType == "Relu";
    b.params = {scalar("operation", UME_DATATYPE_UINT_32, relu ? 4 : 5)};
    if (!relu) b.params.insert(b.params.end(), {floatScalar("min_value", low), floatScalar("max_value", high)});
    a.how = opType;
    b.how = relu ? "RELU" : "RELU_MIN_MAX";
    p.rule.clampBounds = {low, high};
    p.field = sameElement(std::move(values), {}, low, high);
  }
  p.rule.tolerance = {0.0, 0.0};
  p.config = u8 ? "uint8" : "float32";
  p.a = std::move(a);
  p.b = std::move(b);
  return p;
}

const char* const kOpTypes[] = {"Conv2d",         "DepthWiseConv2d", "FullyConnected", "PoolMax2d",  "PoolAvg2d",
                                "ElementWiseAdd", "Softmax",         "Relu",           "ReluMinMax", "Relu6"};

}  // namespace

void startDifferential(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend, bool keepGoing) {
  g_api = api;
  g_backend = backend;
  g_keepGoing = keepGoing;
  for (const char* op : kOpTypes) g_counts[op];
  std::atexit(printCounts);
}

void runDifferential(FuzzInput& in) {
  const size_t which = in.byte() % std::size(kOpTypes);
  Values v(in.word());
  Pair pair;
  switch (which) {
    case 0: pair = convolution(in, v, false); break;
    case 1: pair = convolution(in, v, true); break;
    case 2: pair = fullyConnected(in, v); break;
    case 3: pair = poolMax(in, v); break;
    case 4: pair = poolAvg(in, v); break;
    case 5: pair = add(in, v); break;
    case 6: pair = softmax(in, v); break;
    default: pair = activationPair(in, v, kOpTypes[which]); break;
  }
  compare(pair);
}

}  // namespace ume::fuzz
