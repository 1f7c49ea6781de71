/*
 * Turns one fuzz input into a graph of one op type the backend lists. A tested template of that op
 * is copied and changed by up to three mutations toward limit values, bad shapes, odd quantization
 * and dropped operands, then built through GraphBuild, validated, added, finalized and executed
 * twice. One time in four it is chained through a NATIVE tensor to a shape-keeping one-input op.
 * startTemplateGraphs must run first: it stores the interface table and backend, lists the op
 * types and registers printReport, which prints at exit how far each family and op type got, from
 * the Reach counters that runTemplateGraph updates.
 */
#include "TemplateGraphs.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "OpTemplates.hpp"
#include "TemplateRecords.hpp"

namespace ume::fuzz {
namespace {

const UME_INTERFACE_VER_TYPE* g_api = nullptr;
Ume_BackendHandle_t g_backend = 0;
// Op names in the order the backend lists them. runTemplateGraph indexes this modulo its size, so
// it must not be empty, and startTemplateGraphs aborts when the backend lists none.
std::vector<std::string> g_opTypes;

// How far the graphs of one op type got.
struct Reach {
  // Counted on every pick, even when the op type has no template. finalized needs added and
  // executed needs finalized, but validated is counted apart, so added may exceed it because a
  // node is added whether or not validation passed.
  uint64_t tried = 0;
  uint64_t validated = 0;
  uint64_t added = 0;
  uint64_t finalized = 0;
  uint64_t executed = 0;
  // Graphs of this op alone (not chained) whose node was added and which
  // finalize then refused.
  uint64_t refusedAtFinalize = 0;
};
// Indexed with operator[], so an op that was never picked reads as all zeros in the report.
std::map<std::string, Reach> g_reachByOp;
// The family of the op's first template, or "(no template)"; ops that share a family are summed
// into one report row.
std::map<std::string, std::string> g_familyOf;

void printReport() {
  // Family rows come out in the map's sorted order. refusedAtFinalize is not summed per family but
  // listed per op further down.
  std::map<std::string, Reach> byFamily;
  std::vector<std::string> neverExecuted;
  for (const std::string& op : g_opTypes) {
    const Reach& r = g_reachByOp[op];
    Reach& f = byFamily[g_familyOf[op]];
    f.tried += r.tried;
    f.validated += r.validated;
    f.added += r.added;
    f.finalized += r.finalized;
    f.executed += r.executed;
    if (r.executed == 0) neverExecuted.push_back(op);
  }
  std::fprintf(stderr, "\nGraph fuzz reach per family (graphs: tried, validated, added, finalized, executed):\n");
  // Only tried and executed are totalled for the "all" row.
  Reach total;
  for (const auto& [family, r] : byFamily) {
    std::fprintf(stderr, "  %-22s %8llu %8llu %8llu %8llu %8llu  (%.1f%% executed)\n", family.c_str(),
                 static_cast<unsigned long long>(r.tried), static_cast<unsigned long long>(r.validated),
                 static_cast<unsigned long long>(r.added), static_cast<unsigned long long>(r.finalized),
                 static_cast<unsigned long long>(r.executed), r.tried ? 100.0 * r.executed / r.tried : 0.0);
    total.tried += r.tried;
    total.executed += r.executed;
  }
  std::fprintf(stderr, "  %-22s %8llu %44llu\n", "all", static_cast<unsigned long long>(total.tried),
               static_cast<unsigned long long>(total.executed));
  std::fprintf(stderr, "Op types listed: %zu; never executed: %zu", g_opTypes.size(), neverExecuted.size());
  for (const std::string& op : neverExecuted) {
    const Reach& r = g_reachByOp[op];
    // The counts up to finalized show where a never-executed op stopped: 40/40/0/0 means validated
    // forty times but never added.
    std::fprintf(stderr, " %s (%s %llu/%llu/%llu/%llu)", op.c_str(), g_familyOf[op].c_str(),
                 static_cast<unsigned long long>(r.tried), static_cast<unsigned long long>(r.validated),
                 static_cast<unsigned long long>(r.added), static_cast<unsigned long long>(r.finalized));
  }
  // Finalize reads nothing that validation could not see (shapes, params,
  // STATIC data): a graph it refuses after its node was added points at a
  // refusal that belongs in the validation.
  std::fprintf(stderr, "\nAdded but refused at finalize:");
  for (const std::string& op : g_opTypes) {
    const Reach& r = g_reachByOp[op];
    if (r.refusedAtFinalize > 0) {
      std::fprintf(stderr, " %s (%llu of %llu added)", op.c_str(), static_cast<unsigned long long>(r.refusedAtFinalize),
                   static_cast<unsigned long long>(r.added));
    }
  }
  std::fprintf(stderr, "\n");
}

// Values at the limits of a 32-bit param, and ones the tests never use.
constexpr uint32_t kLimitWords[] = {0u, 1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 2u, 0xFFFFFFFEu, 0x10000u};
// Nine entries, matching the modulo in specialFloat: zero of both signs, the largest and smallest
// normal floats and the smallest subnormal among them.
constexpr float kExtremeFloats[] = {0.0f, -1.0f, 1e30f, 1e-30f, FLT_MAX, FLT_MIN, 1e-45f, -0.0f, 65536.0f};
// Six entries, matching the modulo mutate uses: the int32 limits and the bounds of the 8-bit
// ranges.
constexpr int32_t kExtremeOffsets[] = {
    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -255, 255, -128, 0};

float specialFloat(FuzzInput& in) {
  const uint8_t selector = in.byte();
  // Residues 9 to 11 of 12 give NaN, +inf and -inf, and the others index the table by the selector
  // modulo 9. For selector 13: 13 % 12 = 1 takes the default, and 13 % 9 = 4 gives FLT_MAX.
  switch (selector % 12) {
    case 9: return std::numeric_limits<float>::quiet_NaN();
    case 10: return std::numeric_limits<float>::infinity();
    case 11: return -std::numeric_limits<float>::infinity();
    default: return kExtremeFloats[selector % 9];
  }
}

uint32_t floatBits(float value) {
  // Uses memcpy so the float's bit pattern can be stored in a uint32 word or a byte buffer without
  // reading a float through another type.
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Tests only the third-lowest hex digit of the data type code.
bool isFloat(uint32_t dataType) { return (dataType & 0xF00u) == 0x200u; }

uint64_t elementCount(const std::vector<uint32_t>& dims) {
  // The product of the dims: 1 for rank 0, and 0 when any dim is 0.
  uint64_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// The data of an operand after its dims changed: the tested bytes repeated,
// so values stay plausible (indices in range, boxes ordered) where they can.
void refill(TemplateTensor& t) {
  // Only APP_WRITE and STATIC operands carry data; every other operand keeps its bytes untouched.
  if (t.type != UME_TENSOR_TYPE_APP_WRITE && t.type != UME_TENSOR_TYPE_STATIC) return;
  const uint64_t bytes = elementCount(t.dims) * elementBytes(t.dataType);
  // Above 1 MiB the data is dropped rather than built. execute later zero-pads an empty APP_WRITE
  // buffer to its size.
  if (bytes > (1u << 20)) {
    t.data.clear();
    return;
  }
  std::vector<uint8_t> data(bytes);
  // The old bytes repeat cyclically: 4 old bytes filling 12 new ones give three copies. With no
  // old bytes the new data is all zeros.
  for (size_t i = 0; i < data.size(); ++i) data[i] = t.data.empty() ? 0 : t.data[i % t.data.size()];
  t.data = std::move(data);
}

// Every operand of the node, params included, for mutations that pick one.
std::vector<TemplateTensor*> operands(OpTemplate& op) {
  // Inputs, then outputs. The pointers stay valid only while those vectors keep their size, and
  // the mutate cases that use them do not resize them.
  std::vector<TemplateTensor*> all;
  for (TemplateTensor& t : op.inputs) all.push_back(&t);
  for (TemplateTensor& t : op.outputs) all.push_back(&t);
  return all;
}

uint32_t newDim(FuzzInput& in, uint32_t old) {
  // Seven outcomes. For old 3 they are 0, 1, 4, 2, 6, 6, or 0 to 8 from a further byte; old 0
  // stays 0 under both the minus one and the doubling.
  switch (in.byte() % 7) {
    case 0: return 0;
    case 1: return 1;
    case 2: return old + 1;
    case 3: return old > 0 ? old - 1 : 0;
    case 4: return old * 2;
    case 5: return old + 3;
    default: return in.byte() % 9;
  }
}

// A 32-bit param value at a limit, or one of the first input's dims, its
// rank, or just past them.
uint32_t limitWord(FuzzInput& in, const OpTemplate& op, uint32_t old) {
  const uint8_t selector = in.byte();
  const std::vector<uint32_t>* dims = op.inputs.empty() ? nullptr : &op.inputs[0].dims;
  // Residues 0 to 2 of 8 pick a limit word, so limits come up three times as often as each other
  // choice.
  switch (selector % 8) {
    case 0:
    case 1:
    case 2: return kLimitWords[in.byte() % (sizeof kLimitWords / sizeof *kLimitWords)];
    case 3:
      // A dim of the first input, sometimes plus one: dims {1, 3, 8} give one of 1, 2, 3, 4, 8 or
      // 9.
      if (dims && !dims->empty()) return (*dims)[in.byte() % dims->size()] + (in.byte() & 1);
      return old + 1;
    // The first input's rank or one past it, or 1 when there are no inputs.
    case 4: return dims ? static_cast<uint32_t>(dims->size()) + (in.byte() % 2) : 1;
    case 5: return old + 1;
    case 6: return ~old;  // -old - 1 as int32, without negating INT32_MIN
    default: return in.word();
  }
}

void mutate(FuzzInput& in, OpTemplate& op) {
  std::vector<TemplateTensor*> all = operands(op);
  const uint8_t kind = in.byte();
  // Twelve residues: shared-dim changes take two, scalar limits two and tensor-param limits two,
  // and every other kind one.
  switch (kind % 12) {
    case 0:
    case 1: {
      // One dim value changed wherever it appears: operands that shared it
      // (batch, channels, lengths) keep agreeing.
      std::vector<uint32_t> values;
      for (TemplateTensor* t : all)
        for (uint32_t d : t->dims) values.push_back(d);
      if (values.empty()) return;
      // The value is drawn from all dims, so a value that appears often is picked more often.
      // Replacing 4 with 5 turns an input {1, 4, 4, 3} and an output {1, 4, 4, 3} both into {1, 5,
      // 5, 3}.
      const uint32_t old = values[in.byte() % values.size()];
      const uint32_t replacement = newDim(in, old);
      for (TemplateTensor* t : all) {
        bool changed = false;
        for (uint32_t& d : t->dims) {
          if (d == old) {
            d = replacement;
            changed = true;
          }
        }
        // Only operands whose dims changed get their data resized.
        if (changed) refill(*t);
      }
      return;
    }
    case 2: {
      // One dim of one operand.
      TemplateTensor& t = *all[in.byte() % all.size()];
      if (t.dims.empty()) return;
      uint32_t& d = t.dims[in.byte() % t.dims.size()];
      // This changes one operand alone, so shapes that must agree usually stop agreeing.
      d = newDim(in, d);
      refill(t);
      return;
    }
    case 3:
    case 4: {
      // A scalar param at a limit of its type.
      std::vector<TemplateScalar*> scalars;
      for (TemplateParam& p : op.params)
        if (!p.isTensor) scalars.push_back(&p.scalar);
      if (scalars.empty()) return;
      TemplateScalar& s = *scalars[in.byte() % scalars.size()];
      // The scalar's data type changes one time in eight, and pick may return a raw word from
      // outside the table.
      if ((in.byte() & 0x7) == 0) {
        constexpr uint32_t kScalarTypes[] = {UME_DATATYPE_UINT_32, UME_DATATYPE_INT_32, UME_DATATYPE_FLOAT_32,
                                             UME_DATATYPE_BOOL_8,  UME_DATATYPE_UINT_8, UME_DATATYPE_INT_8};
        s.dataType = in.pick(kScalarTypes, sizeof kScalarTypes / sizeof *kScalarTypes);
      }
      // The data type, possibly just changed, decides the value: float types get the bits of a
      // special float, and other types a limit word.
      s.word = isFloat(s.dataType) ? floatBits(specialFloat(in)) : limitWord(in, op, s.word);
      return;
    }
    case 5:
    case 6: {
      // One element of a tensor param at a limit.
      std::vector<TemplateTensor*> tensors;
      for (TemplateParam& p : op.params)
        if (p.isTensor && !p.tensor.data.empty()) tensors.push_back(&p.tensor);
      if (tensors.empty()) return;
      TemplateTensor& t = *tensors[in.byte() % tensors.size()];
      const size_t width = elementBytes(t.dataType);
      const size_t count = t.data.size() / width;
      // Only 4-byte elements are changed. The word goes through memcpy because the byte buffer
      // need not be aligned for a uint32.
      if (count == 0 || width != 4) return;
      uint32_t word = 0;
      const size_t at = (in.byte() % count) * width;
      std::memcpy(&word, &t.data[at], 4);
      word = isFloat(t.dataType) ? floatBits(specialFloat(in)) : limitWord(in, op, word);
      std::memcpy(&t.data[at], &word, 4);
      return;
    }
    case 7: {
      // Extreme quantization, or a per-axis encoding along any axis.
      TemplateTensor& t = *all[in.byte() % all.size()];
      const uint8_t how = in.byte();
      // With the low two bits of how clear, the operand gets a fresh per-axis encoding. Otherwise
      // one existing per-axis entry changes, or else the single scale and offset.
      if ((how & 3) == 0 && !t.dims.empty()) {
        t.quant = TemplateTensor::Quant::PerAxis;
        // Bit 2 takes the axis from a raw word, which may be negative or past the rank; such an
        // axis gets a single entry.
        t.axis = (how & 4) ? static_cast<int32_t>(in.word()) : static_cast<int32_t>(in.byte() % t.dims.size());
        // The count is the size of the axis dim, plus one when bit 3 is set, and is then capped at
        // 64: dims {1, 3, 3, 8} on axis 3 with bit 3 set give 9 entries.
        const uint32_t count = t.axis >= 0 && static_cast<size_t>(t.axis) < t.dims.size()
                                   ? t.dims[static_cast<size_t>(t.axis)] + ((how & 8) ? 1 : 0)
                                   : 1;
        t.axisScaleOffsets.assign(std::min<uint32_t>(count, 64),
                                  Ume_ScaleOffset_t{t.scale > 0 ? t.scale : 0.5f, t.offset});
        // Each entry starts from the operand's scale (0.5 when that is not positive) and its
        // offset. It then gets a special scale with a chance in four and an extreme offset with
        // another chance in four.
        for (Ume_ScaleOffset_t& so : t.axisScaleOffsets) {
          if ((in.byte() & 3) == 0) so.scale = specialFloat(in);
          if ((in.byte() & 3) == 0) so.offset = kExtremeOffsets[in.byte() % 6];
        }
      } else if (t.quant == TemplateTensor::Quant::PerAxis && !t.axisScaleOffsets.empty()) {
        Ume_ScaleOffset_t& so = t.axisScaleOffsets[in.byte() % t.axisScaleOffsets.size()];
        so.scale = specialFloat(in);
        so.offset = kExtremeOffsets[in.byte() % 6];
      } else {
        t.quant = TemplateTensor::Quant::ScaleOffset;
        if (how & 0x10) t.scale = specialFloat(in);
        if (how & 0x20) t.offset = kExtremeOffsets[in.byte() % 6];
        // With neither bit 4 nor bit 5 set the scale is replaced anyway, so this branch always
        // writes a scale or an offset.
        if ((how & 0x30) == 0) t.scale = specialFloat(in);
      }
      return;
    }
    case 8: {
      // Arbitrary bytes in an input: any bool byte, NaN and Inf floats,
      // indices out of range.
      std::vector<TemplateTensor*> filled;
      for (TemplateTensor& t : op.inputs)
        if (!t.data.empty()) filled.push_back(&t);
      for (TemplateParam& p : op.params)
        if (p.isTensor && !p.tensor.data.empty()) filled.push_back(&p.tensor);
      if (filled.empty()) return;
      TemplateTensor& t = *filled[in.byte() % filled.size()];
      // One to eight writes, each at a byte offset taken from a raw word modulo the data size.
      const size_t count = 1 + in.byte() % 8;
      for (size_t i = 0; i < count; ++i) {
        const size_t at = in.word() % t.data.size();
        // For 4-byte float data the offset is rounded down to the start of its element, so offset
        // 10 writes bytes 8 to 11. The bound keeps a trailing partial element out; in every other
        // case one byte is replaced.
        if (isFloat(t.dataType) && elementBytes(t.dataType) == 4 && at / 4 * 4 + 4 <= t.data.size()) {
          const uint32_t bits = floatBits(specialFloat(in));
          std::memcpy(&t.data[at / 4 * 4], &bits, 4);
        } else {
          t.data[at] = in.byte();
        }
      }
      return;
    }
    case 9: {
      // An input changes kind: static, the application's, or absent.
      if (op.inputs.empty()) return;
      TemplateTensor& t = op.inputs[in.byte() % op.inputs.size()];
      constexpr uint32_t kKinds[] = {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE, UME_TENSOR_TYPE_NULL};
      // A NULL input keeps its old data, because refill leaves that type untouched.
      t.type = kKinds[in.byte() % 3];
      refill(t);
      return;
    }
    case 10: {
      // A data type changed on one operand (bool and integer codes included).
      constexpr uint32_t kTypes[] = {
          UME_DATATYPE_FLOAT_32,        UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_INT_32,
          UME_DATATYPE_UINT_32,         UME_DATATYPE_BOOL_8,         UME_DATATYPE_SFIXED_POINT_8,
          UME_DATATYPE_SFIXED_POINT_32, UME_DATATYPE_INT_64,         UME_DATATYPE_FLOAT_16};
      TemplateTensor& t = *all[in.byte() % all.size()];
      t.dataType = kTypes[in.byte() % (sizeof kTypes / sizeof *kTypes)];
      // refill resizes the data to the new element width by repeating the old bytes.
      refill(t);
      return;
    }
    default: {
      // A param, input or output dropped, or a param passed twice.
      const uint8_t which = in.byte();
      // which % 3 chooses the change: 0 removes a param and 1 duplicates one at the end. With no
      // params, or with residue 2, bit 7 drops the last input; otherwise the last output goes, but
      // only while another output remains.
      if (which % 3 == 0 && !op.params.empty()) {
        op.params.erase(op.params.begin() + (in.byte() % op.params.size()));
      } else if (which % 3 == 1 && !op.params.empty()) {
        op.params.push_back(op.params[in.byte() % op.params.size()]);
      } else if (!op.inputs.empty() && (which & 0x80)) {
        op.inputs.pop_back();
      } else if (op.outputs.size() > 1) {
        op.outputs.pop_back();
      }
      return;
    }
  }
}

// The records and storage of one graph.
class GraphBuild {
public:
  explicit GraphBuild(Ume_GraphHandle_t graph) : m_graph(graph) {}

  // Creates a graph tensor for the operand; false when refused.
  bool create(const TemplateTensor& t, Ume_Tensor_t& record) {
    auto stored = std::make_unique<Stored>();
    stored->spec = t;
    // The name counts every earlier operand, refused ones included, so names stay unique within
    // the graph.
    stored->name = "t" + std::to_string(m_tensors.size());
    Ume_Tensor_t& r = stored->record;
    r = tensorRecord(stored->name, stored->spec);
    const bool created = g_api->tensorCreateGraphTensor(m_graph, &r) == UME_SUCCESS;
    // The record is copied out after the call, so the caller gets it as tensorCreateGraphTensor
    // left it.
    record = r;
    // Refused operands are kept as well, and execute still binds them if they are application
    // tensors.
    m_tensors.push_back(std::move(stored));
    return created;
  }

  // Adds the node; `inputRecords` and `outputRecords` override the
  // operands' own tensors where set (a NATIVE tensor between two nodes).
  Ume_ErrorHandle_t add(const OpTemplate& op, const std::string& name, std::vector<Ume_Tensor_t>& inputs,
                        std::vector<Ume_Tensor_t>& outputs, bool& validated) {
    std::vector<Ume_Param_t> params;
    for (const TemplateParam& p : op.params) {
      Ume_Param_t param{};
      if (p.isTensor) {
        param.paramType = UME_PARAMTYPE_TENSOR;
        param.name = p.tensor.paramName.c_str();
        TemplateTensor spec = p.tensor;
        // Tensor params are always created as STATIC, whatever their template type, and they are
        // passed even when creation was refused.
        spec.type = UME_TENSOR_TYPE_STATIC;
        create(spec, param.tensorParam);
      } else {
        param = scalarParamRecord(p.scalar);
      }
      params.push_back(param);
    }
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {name.c_str(),
                 UME_OP_PACKAGE_NAME_BUILTIN,
                 op.opType.c_str(),
                 static_cast<uint32_t>(params.size()),
                 params.empty() ? nullptr : params.data(),
                 static_cast<uint32_t>(inputs.size()),
                 inputs.empty() ? nullptr : inputs.data(),
                 static_cast<uint32_t>(outputs.size()),
                 outputs.empty() ? nullptr : outputs.data()};
    // The validation result is recorded but not acted on: graphAddNode runs either way, so the add
    // path also meets configs that validation refused.
    validated = g_api->backendValidateOpConfig(g_backend, config) == UME_SUCCESS;
    return g_api->graphAddNode(m_graph, config);
  }

  // Two executes binding every application tensor with a buffer of exactly
  // its size; true when both succeeded.
  bool execute() {
    bool ok = true;
    for (int run = 0; run < 2; ++run) {
      std::vector<Ume_Tensor_t> inputs;
      std::vector<Ume_Tensor_t> outputs;
      std::vector<std::vector<uint8_t>> buffers;
      // Reserving room for every stored tensor keeps push_back from reallocating, so the clientBuf
      // pointers taken into earlier buffers stay valid.
      buffers.reserve(m_tensors.size());
      for (const auto& stored : m_tensors) {
        const uint32_t type = stored->spec.type;
        // Only application tensors are bound: APP_WRITE as inputs carrying the template's data,
        // and APP_READ as outputs. NATIVE, STATIC and NULL operands are skipped.
        if (type != UME_TENSOR_TYPE_APP_WRITE && type != UME_TENSOR_TYPE_APP_READ) continue;
        const uint64_t bytes = elementCount(stored->spec.dims) * elementBytes(stored->spec.dataType);
        // An operand above 16 MiB ends execute as failed without calling the backend, even in the
        // second run.
        if (bytes > (1u << 24)) return false;
        if (type == UME_TENSOR_TYPE_APP_WRITE) {
          buffers.push_back(stored->spec.data);
          // The data is cut or zero-padded to exactly the tensor's byte size.
          buffers.back().resize(bytes);
        } else {
          // Outputs start as 0xCD bytes.
          buffers.emplace_back(bytes, uint8_t{0xCD});
        }
        Ume_Tensor_t binding = stored->record;
        binding.v1.clientBuf = {bufferOf(buffers.back()), static_cast<uint32_t>(bytes)};
        (type == UME_TENSOR_TYPE_APP_WRITE ? inputs : outputs).push_back(binding);
      }
      // The execute call is evaluated before && ok, so the second run still executes when the
      // first one failed.
      ok = g_api->graphExecute(m_graph, inputs.empty() ? nullptr : inputs.data(), static_cast<uint32_t>(inputs.size()),
                               outputs.empty() ? nullptr : outputs.data(), static_cast<uint32_t>(outputs.size()), 0,
                               0) == UME_SUCCESS &&
           ok;
    }
    return ok;
  }

private:
  // Each Stored lives behind a unique_ptr, so it keeps its address as m_tensors grows, and its
  // name and spec stay where the record was built from them.
  struct Stored {
    TemplateTensor spec;
    std::string name;
    Ume_Tensor_t record{};
  };
  Ume_GraphHandle_t m_graph;
  std::vector<std::unique_ptr<Stored>> m_tensors;
};

// A one-input, one-output template whose operands keep their shape, to
// follow the first node: its input becomes the first node's output.
const OpTemplate* follower(FuzzInput& in, const TemplateTensor& from) {
  // Built once, on the first call: templates with one input and one output of equal dims and data
  // type and no params. The pointers stay valid because the map opTemplates returns is a static
  // that is never changed.
  static const std::vector<const OpTemplate*> unary = [] {
    std::vector<const OpTemplate*> found;
    for (const auto& [op, list] : opTemplates()) {
      for (const OpTemplate& t : list) {
        if (t.inputs.size() == 1 && t.outputs.size() == 1 && t.inputs[0].dims == t.outputs[0].dims &&
            t.inputs[0].dataType == t.outputs[0].dataType && t.params.empty())
          found.push_back(&t);
      }
    }
    return found;
  }();
  std::vector<const OpTemplate*> matching;
  // Matched on data type only. The follower is given the first node's output record and an output
  // of the first node's output shape, so its own dims are never used.
  for (const OpTemplate* t : unary)
    if (t->inputs[0].dataType == from.dataType) matching.push_back(t);
  return matching.empty() ? nullptr : matching[in.byte() % matching.size()];
}

}  // namespace

void startTemplateGraphs(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend) {
  g_api = api;
  g_backend = backend;
  uint32_t count = 0;
  const UmeBackend_OperationName_t* operations = nullptr;
  if (api->backendGetSupportedOperations(backend, &count, &operations) != UME_SUCCESS || count == 0) std::abort();
  for (uint32_t i = 0; i < count; ++i) {
    g_opTypes.emplace_back(operations[i].name);
    auto found = opTemplates().find(operations[i].name);
    // An op type with no template is reported under "(no template)".
    g_familyOf[operations[i].name] = found != opTemplates().end() ? found->second.front().family : "(no template)";
  }
  // printReport runs at process exit, after every counter has been updated.
  std::atexit(printReport);
}

void runTemplateGraph(FuzzInput& in, Ume_GraphHandle_t graph) {
  // A 16-bit index from two bytes, reduced modulo the number of listed op types, so an op type can
  // be reached even when more than 256 are listed.
  const std::string& opType = g_opTypes[(in.byte() | uint32_t{in.byte()} << 8) % g_opTypes.size()];
  Reach& reach = g_reachByOp[opType];
  ++reach.tried;
  auto found = opTemplates().find(opType);
  // Without a template only tried is counted, so the op appears among those never executed.
  if (found == opTemplates().end()) return;
  // A copy of one template, so mutations never change the shared parsed map.
  OpTemplate op = found->second[in.byte() % found->second.size()];
  const uint32_t mutations = in.byte() % 4;
  for (uint32_t i = 0; i < mutations; ++i) mutate(in, op);

  GraphBuild build(graph);
  const uint8_t shape = in.byte();
  // Chaining needs the low two bits of shape clear (one input in four) and at least one output.
  // next stays null when no follower matches that output's data type.
  const bool chained = (shape & 3) == 0 && !op.outputs.empty();
  const OpTemplate* next = chained ? follower(in, op.outputs[0]) : nullptr;
  // The linking tensor becomes NATIVE, which execute does not bind.
  if (next != nullptr) op.outputs[0].type = UME_TENSOR_TYPE_NATIVE;

  std::vector<Ume_Tensor_t> inputs(op.inputs.size());
  std::vector<Ume_Tensor_t> outputs(op.outputs.size());
  // Creation results are ignored, so the record of a refused operand is still passed to the node.
  for (size_t i = 0; i < op.inputs.size(); ++i) build.create(op.inputs[i], inputs[i]);
  for (size_t i = 0; i < op.outputs.size(); ++i) build.create(op.outputs[i], outputs[i]);
  bool validated = false;
  const bool added = build.add(op, "n0", inputs, outputs, validated) == UME_SUCCESS;
  reach.validated += validated;
  reach.added += added;
  if (next != nullptr) {
    TemplateTensor out = op.outputs[0];
    out.type = UME_TENSOR_TYPE_APP_READ;
    // The follower's input is the record returned for the first node's output, so both nodes name
    // the same tensor. Its output is a new APP_READ tensor of that operand's spec, so execute
    // reads the chain's result.
    std::vector<Ume_Tensor_t> nextInputs{outputs[0]};
    std::vector<Ume_Tensor_t> nextOutputs(1);
    build.create(out, nextOutputs[0]);
    bool nextValidated = false;
    // The second node's add result is not counted; a refusal there shows up at finalize.
    build.add(*next, "n1", nextInputs, nextOutputs, nextValidated);
  }
  // Finalize is called only when the first node was added.
  const bool finalized = added && g_api->graphFinalize(graph, 0, 0) == UME_SUCCESS;
  reach.finalized += finalized;
  // Only unchained graphs count here, because in a chain the second node could be the one refused.
  reach.refusedAtFinalize += added && next == nullptr && !finalized;
  const bool executed = finalized && build.execute();
  reach.executed += executed;
  // UME_FUZZ_TRACE=1 names each graph's op and how far it got, for
  // reproducing a finding from its input.
  static const bool trace = std::getenv("UME_FUZZ_TRACE") != nullptr;
  if (trace) {
    std::fprintf(stderr, "graph %s (template of %zu, %u mutations%s): validated %d added %d finalized %d executed %d\n",
                 opType.c_str(), found->second.size(), mutations, next ? ", chained" : "", validated, added, finalized,
                 executed);
  }
}

}  // namespace ume::fuzz
