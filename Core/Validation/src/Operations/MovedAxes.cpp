#include "Core/Validation/src/Operations/MovedAxes.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"

namespace ume::core {

namespace {

using Dims = std::vector<uint32_t>;
using Landing = std::optional<int32_t>;

// The operand's axis, its dims and output 0's dims.
struct Move {
  const Ume_OpConfig_t& config;
  uint32_t position;
  uint32_t axis;
  Dims in;
  Dims out;

  bool keepsExtent() const { return in.size() == out.size() && in[axis] == out[axis]; }
  Landing stays() const { return static_cast<int32_t>(axis); }
};

// The value of the scalar param the nodes read (the last of its name).
std::optional<uint32_t> scalarWord(const Ume_OpConfig_t& config, const char* name) {
  const Ume_Param_t* param = getParamByName(config, name, UME_PARAMTYPE_SCALAR);
  if (param == nullptr || param->paramType != UME_PARAMTYPE_SCALAR) return std::nullopt;
  return scalarAsUnsigned(*param);
}

// The first `count` words of a tensor param's data; none when it is absent
// or shorter.
std::optional<std::vector<uint32_t>> tensorWords(const Ume_OpConfig_t& config, const char* name, uint32_t count) {
  const Ume_Param_t* param = getParamByName(config, name, UME_PARAMTYPE_TENSOR);
  if (param == nullptr || param->paramType != UME_PARAMTYPE_TENSOR) return std::nullopt;
  const ClientDataView data = readClientData(param->tensorParam, uint64_t{count} * sizeof(uint32_t));
  if (data.status != ClientDataStatus::Available) return std::nullopt;
  std::vector<uint32_t> words(count);
  for (uint32_t i = 0; i < count; ++i) words[i] = loadWord(data.bytes, i);
  return words;
}

// The position of the axis in the permutation.
Landing transposed(const Move& m) {
  const auto perm = tensorWords(m.config, "perm", static_cast<uint32_t>(m.in.size()));
  if (!perm) return std::nullopt;
  for (uint32_t j = 0; j < perm->size(); ++j) {
    if ((*perm)[j] == m.axis) return static_cast<int32_t>(j);
  }
  return std::nullopt;
}

// A reshape keeps an axis where the output has a dimension of the same
// extent after as many elements: every index along it then keeps its
// neighbours on either side.
Landing reshaped(const Move& m) {
  uint64_t before = 1;
  for (uint32_t d = 0; d < m.axis; ++d) before *= m.in[d];
  uint64_t outBefore = 1;
  for (uint32_t b = 0; b < m.out.size(); ++b) {
    if (outBefore == before && m.out[b] == m.in[m.axis]) return static_cast<int32_t>(b);
    outBefore *= m.out[b];
  }
  return std::nullopt;
}

// Tiles, pads, resamples and block moves whose extent along the axis stays
// leave every index along it where it was.
Landing keptWhole(const Move& m) { return m.keepsExtent() ? m.stays() : std::nullopt; }

// A slice of the whole axis, forward; axes shrunk away before it move it
// down. New axes are not followed.
Landing sliced(const Move& m) {
  const uint32_t shrink = scalarWord(m.config, "shrink_axes").value_or(0);
  const auto shrunk = [shrink](uint32_t row) { return (shrink >> (row % 32) & 1u) != 0; };
  if (scalarWord(m.config, "new_axes_mask").value_or(0) != 0 || shrunk(m.axis)) return std::nullopt;
  uint32_t landed = m.axis;
  for (uint32_t row = 0; row < m.axis; ++row) landed -= shrunk(row) ? 1 : 0;
  if (landed >= m.out.size() || m.out[landed] != m.in[m.axis]) return std::nullopt;
  const auto ranges = tensorWords(m.config, "ranges", static_cast<uint32_t>(m.in.size()) * 3);
  if (!ranges) return std::nullopt;
  const int32_t stride = static_cast<int32_t>((*ranges)[m.axis * 3 + 2]);
  return stride > 0 ? std::optional<int32_t>(static_cast<int32_t>(landed)) : std::nullopt;
}

// Blocks between batch and space: the channels stay; a spatial axis stays
// with a block of 1 along it and nothing padded or cropped; the batch with
// a block of 1 x 1.
Landing batchedBlocks(const Move& m, const char* marginName) {
  if (m.in.size() != 4) return std::nullopt;
  if (m.axis == 3) return m.stays();
  const auto block = tensorWords(m.config, "block_size", 2);
  if (!block) return std::nullopt;
  std::vector<uint32_t> margins(4, 0);
  if (getParamByName(m.config, marginName) != nullptr) {
    const auto given = tensorWords(m.config, marginName, 4);
    if (!given) return std::nullopt;
    margins = *given;
  }
  const bool whole =
      m.axis == 0 ? (*block)[0] == 1 && (*block)[1] == 1
                  : (*block)[m.axis - 1] == 1 && margins[(m.axis - 1) * 2] == 0 && margins[(m.axis - 1) * 2 + 1] == 0;
  return whole ? m.stays() : std::nullopt;
}
Landing spaceToBatch(const Move& m) { return batchedBlocks(m, "pad_amount"); }
Landing batchToSpace(const Move& m) { return batchedBlocks(m, "crops"); }

// The shuffled axis keeps its order only with one group or one channel a group.
Landing shuffled(const Move& m) {
  const uint32_t shuffledAxis = scalarWord(m.config, "axis").value_or(static_cast<uint32_t>(m.in.size()) - 1);
  if (m.axis != shuffledAxis) return m.stays();
  const uint32_t groups = scalarWord(m.config, "num_groups").value_or(0);
  return groups == 1 || groups == m.in[m.axis] ? m.stays() : std::nullopt;
}

Dims indexDims(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* indices = inputAt(config, 1);
  return indices != nullptr ? tensorDimensions(*indices) : Dims{};
}

// Axes before the gathered one stay; those after it follow the indices'.
Landing gathered(const Move& m) {
  if (m.position != 0) return std::nullopt;
  const int32_t gatherAxis = static_cast<int32_t>(scalarWord(m.config, "axis").value_or(0));
  const int32_t axis = static_cast<int32_t>(m.axis);
  if (axis < gatherAxis) return axis;
  if (axis == gatherAxis) return std::nullopt;
  return axis + static_cast<int32_t>(indexDims(m.config).size()) - 1;
}

// The batch axes stay; the axes of each gathered slice follow the indices'.
Landing gatheredSlices(const Move& m) {
  const Dims indices = indexDims(m.config);
  if (m.position != 0 || indices.empty()) return std::nullopt;
  const uint32_t batchDims = scalarWord(m.config, "batch_dims").value_or(0);
  const uint32_t depth = indices.back();
  if (m.axis < batchDims) return m.stays();
  if (m.axis < batchDims + depth) return std::nullopt;
  return static_cast<int32_t>(indices.size() - 1 + (m.axis - batchDims - depth));
}

// Every axis but the last, which is sorted.
Landing picked(const Move& m) { return m.axis + 1 < m.in.size() ? m.stays() : std::nullopt; }

Landing packed(const Move& m) {
  const uint32_t packAxis = scalarWord(m.config, "axis").value_or(0);
  return static_cast<int32_t>(m.axis < packAxis ? m.axis : m.axis + 1);
}

Landing unpacked(const Move& m) {
  const uint32_t unpackAxis = scalarWord(m.config, "axis").value_or(0);
  if (m.axis == unpackAxis) return std::nullopt;
  return static_cast<int32_t>(m.axis < unpackAxis ? m.axis : m.axis - 1);
}

// Batch and channels stay; a spatial axis of unchanged extent is sampled
// at its own positions.
Landing resampled(const Move& m) {
  if (m.axis == 0 || m.axis + 1 == m.in.size()) return m.stays();
  return keptWhole(m);
}

// Pixels stay; their channels are picked and reordered.
Landing pixels(const Move& m) { return m.axis < 3 ? m.stays() : std::nullopt; }

// x and y broadcast into the output aligned at their last axes.
Landing selected(const Move& m) {
  if (m.in.size() > m.out.size()) return std::nullopt;
  const uint32_t landed = m.axis + static_cast<uint32_t>(m.out.size() - m.in.size());
  return m.out[landed] == m.in[m.axis] ? std::optional<int32_t>(static_cast<int32_t>(landed)) : std::nullopt;
}

struct AxisRule {
  const char* opType;
  Landing (*land)(const Move&);
};

constexpr AxisRule kRules[] = {
    {"ArgbToRgb", pixels},
    {"BatchToSpace", batchToSpace},
    {"ChannelShuffle", shuffled},
    {"DepthToSpace", keptWhole},
    {"ElementWiseSelect", selected},
    {"ExpandDims", reshaped},
    {"Gather", gathered},
    {"GatherNd", gatheredSlices},
    {"Pack", packed},
    {"Pad", keptWhole},
    {"Reshape", reshaped},
    {"Resize", resampled},
    {"ResizeBilinear", resampled},
    {"ResizeNearestNeighbor", resampled},
    {"SpaceToBatch", spaceToBatch},
    {"SpaceToDepth", keptWhole},
    {"Squeeze", reshaped},
    {"StridedSlice", sliced},
    {"Tile", keptWhole},
    {"TopK", picked},
    {"Transpose", transposed},
    {"UnPack", unpacked},
};

}  // namespace

std::optional<int32_t> movedAxis(const Ume_OpConfig_t& config, bool isInput, uint32_t position, int32_t axis) {
  const Ume_Tensor_t* operand = isInput ? inputAt(config, position) : outputAt(config, position);
  if (operand == nullptr || axis < 0 || static_cast<uint32_t>(axis) >= tensorRank(*operand)) return std::nullopt;
  if (!isInput) return axis;
  const AxisRule* rule = rowOfOpType(kRules, opTypeName(config));
  const Ume_Tensor_t* output = outputAt(config, 0);
  if (rule == nullptr || output == nullptr) return std::nullopt;
  const Move move{config, position, static_cast<uint32_t>(axis), tensorDimensions(*operand), tensorDimensions(*output)};
  const Landing landed = rule->land(move);
  if (!landed || *landed < 0 || static_cast<uint32_t>(*landed) >= move.out.size()) return std::nullopt;
  return landed;
}

}  // namespace ume::core
