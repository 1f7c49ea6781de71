// What the signal processor accepts of the tensor manipulation, gather,
// rearrangement, reduction, arg and top-k op types.
#include <algorithm>
#include <iterator>
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "DSP/src/DspCheckTables.hpp"
#include "DSP/src/DspLog.hpp"
#include "common/ScalarWord.hpp"

namespace ume::dsp::checks {

namespace {

// UQ8, SQ8 and I32. Concat and ReduceSum use this set where the other forms take only k8Bit.
constexpr CodeSet k8BitOrInt32{UQ8, SQ8, I32};
// The two mirrored padding schemes.
constexpr uint32_t kPadSchemeSymmetric = 1;
// Any other scheme value, including the 0 that padScheme returns for a missing parameter, skips
// the mirrored-pad check.
constexpr uint32_t kPadSchemeReflect = 2;

// 32-bit integer inputs are joined up to rank 4, 8-bit ones up to rank 5.
bool concatRankForType(CheckRun& run, const Ume_Tensor_t& input) {
  const uint32_t bound = core::tensorDataType(input) == I32 ? 4 : 5;
  const uint32_t rank = core::tensorRank(input);
  // For example, an I32 input of rank 5 goes to refuseRank and the slot returns its result, while
  // a UQ8 input of rank 5 passes.
  return rank <= bound || run.refuseRank(rank);
}

bool noEmptyDimension(CheckRun& run, const Ume_Tensor_t& in0) {
  const std::vector<uint32_t> dims = core::tensorDimensions(in0);
  // Every dimension of Input[0] is checked, and a zero dimension is reported as the value 0.
  return std::find(dims.begin(), dims.end(), 0u) == dims.end() || run.refuseValue(0);
}

// A rank-5 input squeezes to rank 4 exactly.
bool squeezedFromRank5ToRank4(CheckRun& run, const Ume_Tensor_t& out0) {
  const Ume_Tensor_t* in0 = core::inputAt(run.config(), 0);
  const uint32_t rank = core::tensorRank(out0);
  // Passes whenever Input[0] is missing or not of rank 5. For a rank-5 input only an output of
  // rank 4 passes, so rank 5 to rank 3 is refused.
  if (in0 == nullptr || core::tensorRank(*in0) != 5 || rank == 4) return true;
  return run.refuseRank(rank);
}

bool transposeKeepsRank(CheckRun& run, const Ume_Tensor_t& out0) {
  const Ume_Tensor_t* in0 = core::inputAt(run.config(), 0);
  if (in0 == nullptr) return true;
  const uint32_t inRank = core::tensorRank(*in0);
  const uint32_t outRank = core::tensorRank(out0);
  // Compares the ranks of Input[0] and this output. A mismatch is logged with both tensor ids and
  // fails without going through the run's refusal helpers.
  if (inRank == outRank) return true;
  UME_DSP_LOGE("Tensor %u and %u have mismatching rank. %u != %u\n", static_cast<unsigned>(core::tensorId(*in0)),
               static_cast<unsigned>(core::tensorId(out0)), static_cast<unsigned>(inRank),
               static_cast<unsigned>(outRank));
  return false;
}

uint32_t padScheme(const Ume_OpConfig_t& config) {
  const Ume_Param_t* scheme = core::getParamByName(config, "scheme", UME_PARAMTYPE_SCALAR);
  // Returns 0 when the scheme is missing or not scalar. Since 0 is neither mirrored scheme, Pad is
  // then left to its other rules.
  if (scheme == nullptr || scheme->paramType != UME_PARAMTYPE_SCALAR) return 0;
  return static_cast<uint32_t>(scalarValueWord(scheme->scalarParam));
}

// With a mirrored scheme the first and last dimensions of a rank-4 input,
// and the last of a rank-3 one, are not padded. The amounts are read only
// from a [rank, 2] tensor whose data holds all of them.
bool mirroredPadLeavesOuterDimensions(CheckRun& run, const Ume_Param_t& padAmount) {
  const Ume_OpConfig_t& config = run.config();
  const uint32_t scheme = padScheme(config);
  if (scheme != kPadSchemeSymmetric && scheme != kPadSchemeReflect) return true;
  const Ume_Tensor_t* in0 = core::inputAt(config, 0);
  const uint32_t rank = in0 != nullptr ? core::tensorRank(*in0) : 0;
  // Only inputs of rank 3 and rank 4 are constrained. A missing input gives rank 0 and passes.
  if (rank != 3 && rank != 4) return true;

  const Ume_Tensor_t& amounts = padAmount.tensorParam;
  const std::vector<uint32_t> dims = core::tensorDimensions(amounts);
  // Reads 2 × rank words: 24 bytes for rank 3 and 32 bytes for rank 4. The shape must be exactly
  // [rank, 2] and the data must be available, or the check logs and fails.
  const core::ClientDataView data = core::readClientData(amounts, 2ull * rank * sizeof(uint32_t));
  if (dims != std::vector<uint32_t>{rank, 2} || data.status != core::ClientDataStatus::Available) {
    UME_DSP_LOGE("Param %s does not hold the %u x 2 pad amounts of Input[0].\n\n", core::printable(padAmount.name),
                 static_cast<unsigned>(rank));
    return false;
  }
  // Both amounts of dimension 2 for rank 3; of dimensions 0 and 3 for rank 4.
  static constexpr uint32_t kRank3Fixed[] = {4, 5};
  // The [rank, 2] data holds two words per dimension, so dimension d holds words 2d and 2d+1. Rank
  // 4 fixes dimensions 0 and 3 as words 0, 1, 6 and 7; rank 3 fixes dimension 2 as words 4 and 5.
  static constexpr uint32_t kRank4Fixed[] = {0, 1, 6, 7};
  const uint32_t* fixed = rank == 3 ? kRank3Fixed : kRank4Fixed;
  const size_t fixedCount = rank == 3 ? std::size(kRank3Fixed) : std::size(kRank4Fixed);
  for (size_t i = 0; i < fixedCount; ++i) {
    const uint32_t amount = core::loadWord(data.bytes, fixed[i]);
    // The first non-zero fixed amount is refused with its own value. For example, rank-4 amounts
    // {0,0,1,1,1,1,2,0} refuse the value 2 found at word 6.
    if (amount != 0) return run.refuseValue(static_cast<int32_t>(amount));
  }
  return true;
}

// Only the input's rank is bounded; the output may have any rank.
constexpr DspCheckRow singleInputForm() { return row(slot(in(0), k8Bit).rankAtMost(4), slot(out(0), k8Bit)); }
constexpr DspCheckRow rankKeepingForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(out(0), k8Bit).rankAtMost(4));
}
constexpr DspCheckRow gatherForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), {I32, U32}), slot(out(0), k8Bit));
}
constexpr DspCheckRow argExtremumForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(out(0), {I32, U32}).rankAtMost(4));
}
// Axes are a rank-1 U32 tensor, shared by ReduceMax, ReduceMin and ReduceSum.
constexpr ParamRule reductionAxes() { return tensor("axes", U32).rankExactly(1); }
constexpr DspCheckRow extremumReductionForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), reductionAxes(), scalar("keep_dims", B8),
             slot(out(0), k8Bit).rankAtMost(4));
}

// Each entry pairs an op type with its row of slot and parameter rules. Reshape accepts F32 and U8
// inputs but allows no F32 output. TopK's second output holds UQ8 or I32. Concat and Pack apply
// their input rule to every input.
constexpr DspCheckEntry kTensorManipulationChecks[] = {
    {"Argmax", argExtremumForm()},
    {"Argmin", argExtremumForm()},
    {"BatchToSpace", singleInputForm()},
    {"ChannelShuffle", row(slot(in(0), k8Bit).rankAtMost(4), scalar("num_groups"), slot(out(0), k8Bit).rankAtMost(4))},
    {"Concat", row(slot(eachIn, k8BitOrInt32).then(&concatRankForType), slot(out(0), k8BitOrInt32))},
    {"DepthToSpace", singleInputForm()},
    {"Gather", gatherForm()},
    {"GatherElements",
     row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), {I32, U32}), scalar("axis", U32), slot(out(0), k8Bit))},
    {"GatherNd", gatherForm()},
    {"Pack", row(slot(eachIn, k8Bit).rankAtMost(3), slot(out(0), k8Bit))},
    {"Pad",
     row(slot(in(0), k8Bit).rankAtMost(4), tensor("pad_amount").rankExactly(2).then(&mirroredPadLeavesOuterDimensions),
         scalar("pad_constant_value", {F32, U8, I32}), slot(out(0), k8Bit))},
    {"ReduceMax", extremumReductionForm()},
    {"ReduceMean", rankKeepingForm()},
    {"ReduceMin", extremumReductionForm()},
    {"ReduceSum", row(slot(in(0), k8BitOrInt32).rankBetween(1, 4), reductionAxes(), scalar("keep_dims", B8),
                      slot(out(0), k8BitOrInt32).sameTypeAs(0))},
    {"Reshape", row(slot(in(0), {UQ8, SQ8, F32, U8, I32, UQ16, SQ16}).rankBetween(1, 5).then(&noEmptyDimension),
                    slot(out(0), {UQ8, SQ8, I32, U8, UQ16, SQ16}).rankAtMost(5))},
    {"SpaceToBatch", singleInputForm()},
    {"SpaceToDepth", row(slot(in(0), k8Bit).rankAtMost(4), scalar("mode").valueIs(0), slot(out(0), k8Bit))},
    {"Split", rankKeepingForm()},
    {"Squeeze",
     row(slot(in(0), k8Bit).rankAtMost(5), slot(out(0), k8Bit).rankAtMost(4).then(&squeezedFromRank5ToRank4))},
    {"StridedSlice", singleInputForm()},
    {"Tile", singleInputForm()},
    {"TopK", row(slot(in(0), {UQ8, F32}).rankAtMost(4), slot(out(0), {UQ8, F32}), slot(out(1), {UQ8, I32}))},
    {"Transpose", row(slot(in(0), k8Bit).rankAtMost(5), slot(out(0), k8Bit).then(&transposeKeepsRank))},
    {"UnPack", row(slot(in(0), k8Bit).rankBetween(1, 4), scalar("axis", U32), slot(eachOut, k8Bit).sameTypeAs(0))},
};

}  // namespace

// Enters every row of the table into map through enterDspChecks.
void enterTensorManipulationChecks(core::OpValidatorMap& map) { enterDspChecks<kTensorManipulationChecks>(map); }

}  // namespace ume::dsp::checks
