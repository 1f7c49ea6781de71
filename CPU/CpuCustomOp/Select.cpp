// output = condition ? x : y element by element. The plain record serves
// equal shapes and a low-rank condition (one value for everything, or one
// per outermost row); the broadcast record any three shapes that
// broadcast together. Values are copied as stored bytes.
#include <cstdint>
#include <cstring>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "TfLiteCompat/BinaryKernelUtil.hpp"
#include "TfLiteCompat/BroadcastOps.hpp"

#define TF_LITE_SOURCE_FILE "CPU/CpuCustomOp/Select"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::custom {
namespace select {

// Eval picks its path from these two flags. A low-rank condition is served first, then equal
// shapes when no broadcast was prepared, and otherwise the broadcast walk. Init sets both to
// false.
struct OpData {
  bool needs_broadcast;
  bool has_low_rank_input_condition;
};

namespace {

// The deepest broadcast the walk serves.
constexpr int kBroadcastWalkRank = 5;

// Filled from inputs 0, 1 and 2 and output 0 by fetch, in both prepares and in Eval.
struct SelectTensors {
  const TfLiteTensor* condition = nullptr;
  const TfLiteTensor* x = nullptr;
  const TfLiteTensor* y = nullptr;
  TfLiteTensor* output = nullptr;
};

// Stops at the first tensor that cannot be got and returns that status; the later fields stay
// null.
TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, SelectTensors* t) {
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t->condition));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &t->x));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 2, &t->y));
  return GetOutputSafe(context, node, 0, &t->output);
}

enum class CommonOutcome { Done, Continue };

// Steps every prepare shares; Done means the status is final.
TfLiteStatus prepareCommon(TfLiteContext* context, TfLiteNode* node, SelectTensors* t, CommonOutcome* outcome) {
  *outcome = CommonOutcome::Done;
  // Three inputs are checked before fetch reads indices 0 to 2.
  TF_LITE_ENSURE_STATUS(CheckCounts(context, TF_LITE_SOURCE_FILE, node, 3));
  TF_LITE_ENSURE_STATUS(fetch(context, node, t));
  const TfLiteTensor* input_condition = t->condition;
  const TfLiteTensor* input_x = t->x;
  const TfLiteTensor* input_y = t->y;
  TF_LITE_ENSURE_TYPES_EQ(context, input_condition->type, kTfLiteBool);
  TF_LITE_ENSURE_TYPES_EQ(context, input_x->type, input_y->type);
  TF_LITE_ENSURE_STATUS(ConfirmOutputType(context, TF_LITE_SOURCE_FILE, t->output, input_x->type, "input_x->type"));
  // All four tensors hold a single element. The output keeps its size, and Eval's same-shape path
  // copies that one element.
  if (NumElements(input_condition) == 1 && NumElements(input_x) == 1 && NumElements(input_y) == 1 &&
      NumElements(t->output) == 1) {
    return kTfLiteOk;
  }
  // Equal shapes everywhere: the output takes x's shape, and Eval walks the elements one by one.
  if (HaveSameShapes(input_condition, input_x) && HaveSameShapes(input_x, input_y)) {
    return context->ResizeTensor(context, t->output, TfLiteIntArrayCopy(input_x->dims));
  }
  *outcome = CommonOutcome::Continue;
  return kTfLiteOk;
}

// Copies `Width`-byte elements: the element type only decides the width.
template <typename Word>
struct Views {
  // The condition is read as bytes; any non-zero byte selects x.
  const uint8_t* condition;
  const Word* x;
  const Word* y;
  Word* out;
};

template <typename Word>
Views<Word> viewsOf(const SelectTensors& t) {
  // Word only fixes the width, so float and int32 both move as uint32_t, bit for bit.
  return {GetTensorData<uint8_t>(t.condition), GetTensorData<Word>(t.x), GetTensorData<Word>(t.y),
          GetTensorData<Word>(t.output)};
}

template <typename Word>
void SelectSameShape(const SelectTensors& t) {
  const Views<Word> v = viewsOf<Word>(t);
  // The count comes from the condition, which Prepare made the same shape as x, y and output.
  const int64_t count = NumElements(t.condition);
  for (int64_t i = 0; i < count; ++i) v.out[i] = v.condition[i] != 0 ? v.x[i] : v.y[i];
}

template <typename Word>
void SelectRankOne(const SelectTensors& t) {
  const Views<Word> v = viewsOf<Word>(t);
  const int64_t rows = NumElements(t.condition);
  // A rank-0 condition gives one row spanning all of x. A rank-1 condition gives one row per first
  // extent of x, so x of shape 3x4 with condition [3] gives rows of 12 / 3 = 4. The rows == 0 case
  // avoids dividing by a first extent of 0.
  const int64_t rowLength =
      NumDimensions(t.condition) == 0 ? NumElements(t.x) : (rows == 0 ? 0 : NumElements(t.x) / SizeOfDimension(t.x, 0));
  for (int64_t r = 0; r < rows; ++r) {
    // One choice per row; the whole row is then copied from x or y.
    const Word* source = v.condition[r] != 0 ? v.x : v.y;
    // An empty x gives rows of 0 elements; the copy is skipped.
    if (rowLength > 0) {
      std::memcpy(v.out + r * rowLength, source + r * rowLength, static_cast<size_t>(rowLength) * sizeof(Word));
    }
  }
}

template <int N, typename Word>
void SelectBroadcast(const SelectTensors& t) {
  const Views<Word> v = viewsOf<Word>(t);
  NdArrayDesc<N> descs[3];
  NdArrayDescsForElementwiseBroadcast(GetTensorShape(t.condition), GetTensorShape(t.x), GetTensorShape(t.y), &descs[0],
                                      &descs[1], &descs[2]);
  // The walk passes the flat output index and the matching flat index into each broadcast input.
  ForEachBroadcastPosition<N, 3>(GetTensorShape(t.output), descs, [&v](int o, int c, int ix, int iy) {
    v.out[o] = v.condition[c] != 0 ? v.x[ix] : v.y[iy];
  });
}

template <typename Word>
TfLiteStatus evalWidth(TfLiteContext* context, const OpData& data, const SelectTensors& t) {
  // The low-rank flag is tested first, so it wins over needs_broadcast.
  if (data.has_low_rank_input_condition) {
    SelectRankOne<Word>(t);
    return kTfLiteOk;
  }
  if (!data.needs_broadcast) {
    SelectSameShape<Word>(t);
    return kTfLiteOk;
  }
  const RuntimeShape c = GetTensorShape(t.condition);
  const RuntimeShape x = GetTensorShape(t.x);
  const RuntimeShape y = GetTensorShape(t.y);
  const RuntimeShape out = GetTensorShape(t.output);
  // Ranks are checked again here because Eval serves tensors from either prepare.
  if (!AllRanksAtMost(kBroadcastWalkRank, c, x, y, out)) {
    return ReportBroadcastRankLimit(context, TF_LITE_SOURCE_FILE, "Select", kBroadcastWalkRank, t.output);
  }
  // An input of rank 5 needs the 5-D walk; ranks up to 4 use the 4-D one.
  if (c.DimensionsCount() == 5 || x.DimensionsCount() == 5 || y.DimensionsCount() == 5) {
    SelectBroadcast<5, Word>(t);
  } else {
    SelectBroadcast<4, Word>(t);
  }
  return kTfLiteOk;
}

}  // namespace

void* Init(TfLiteContext* /*context*/, const char* /*buffer*/, size_t /*length*/) { return new OpData{false, false}; }

void Free(TfLiteContext* /*context*/, void* buffer) { delete static_cast<OpData*>(buffer); }

// Beyond the cases prepareCommon settles, this accepts only a rank-0 condition, or a rank-1
// condition matching x's first extent, with x and y the same shape. For example, condition [2]
// with x and y [2,3] gives an output of [2,3]; any other shape fails here.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  SelectTensors t;
  CommonOutcome outcome = CommonOutcome::Done;
  TF_LITE_ENSURE_STATUS(prepareCommon(context, node, &t, &outcome));
  if (outcome == CommonOutcome::Done) return kTfLiteOk;
  const TfLiteTensor* input_x = t.x;
  const TfLiteTensor* input_y = t.y;
  const int conditionRank = NumDimensions(t.condition);
  // A rank-1 condition also needs x of rank 1 or more, so x has a first extent to compare with.
  const bool lowRank = conditionRank == 0 || (conditionRank == 1 && NumDimensions(input_x) >= 1 &&
                                              SizeOfDimension(t.condition, 0) == SizeOfDimension(input_x, 0));
  data->has_low_rank_input_condition = lowRank;
  TF_LITE_ENSURE(context, data->has_low_rank_input_condition);
  TF_LITE_ENSURE(context, HaveSameShapes(input_x, input_y));
  return context->ResizeTensor(context, t.output, TfLiteIntArrayCopy(input_x->dims));
}

// Accepts any three shapes that broadcast together, up to rank 5; the output takes the broadcast
// shape.
TfLiteStatus PrepareBroadcast(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  SelectTensors t;
  CommonOutcome outcome = CommonOutcome::Done;
  TF_LITE_ENSURE_STATUS(prepareCommon(context, node, &t, &outcome));
  if (outcome == CommonOutcome::Done) return kTfLiteOk;
  TfLiteIntArray* outputSize = nullptr;
  TF_LITE_ENSURE_STATUS(CalculateShapeForBroadcast(context, t.condition, t.x, t.y, &outputSize));
  // The broadcast walk serves five dimensions: a deeper one is refused here
  // rather than at execute.
  if (outputSize->size > kBroadcastWalkRank) {
    // ResizeTensor takes ownership of the array on the other path; here it must be freed.
    TfLiteIntArrayFree(outputSize);
    return ReportBroadcastRankLimit(context, TF_LITE_SOURCE_FILE, "Select", kBroadcastWalkRank, t.output);
  }
  // Only this flag is set, so a rank-1 condition with differing shapes goes through the broadcast
  // walk under this prepare.
  data->needs_broadcast = true;
  return context->ResizeTensor(context, t.output, outputSize);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  const auto* data = static_cast<const OpData*>(node->user_data);
  SelectTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  switch (t.x->type) {
    case kTfLiteBool:
    case kTfLiteInt8:
    // Element types are grouped by byte width: 1, 2, 4 and 8 bytes.
    case kTfLiteUInt8: return evalWidth<uint8_t>(context, *data, t);
    case kTfLiteInt16: return evalWidth<uint16_t>(context, *data, t);
    case kTfLiteInt32:
    case kTfLiteFloat32: return evalWidth<uint32_t>(context, *data, t);
    case kTfLiteInt64: return evalWidth<uint64_t>(context, *data, t);
    default:
      TF_LITE_KERNEL_LOG(context, "Does not support type other than bool|float|int, got %d",
                         static_cast<int>(t.x->type));
      return kTfLiteError;
  }
}

}  // namespace select

// Unequal shapes are served only for a low-rank condition.
TfLiteRegistration* Register_SELECT() {
  static TfLiteRegistration r = {select::Init, select::Free, select::Prepare, select::Eval};
  return &r;
}

// Same init, free and eval; only the prepare differs, taking any broadcastable shapes.
TfLiteRegistration* Register_SELECT_BROADCAST() {
  static TfLiteRegistration r = {select::Init, select::Free, select::PrepareBroadcast, select::Eval};
  return &r;
}

}  // namespace tflite::ops::custom
