// TILE: repeats the input multiples[i] times along each dimension i. The
// multiples are a constant int32 or int64 tensor, read at prepare.
#include <vector>

#include "TfLiteCompat/BuiltinKernels.hpp"
#include "TfLiteCompat/ConstantTensor.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/LayoutOps.hpp"

#define TF_LITE_SOURCE_FILE "TfLiteCompat/TileKernel"
#include "TfLiteCompat/CheckMacros.hpp"

namespace tflite::ops::builtin {
namespace tile {

namespace {

struct TileTensors {
  const TfLiteTensor* input = nullptr;
  const TfLiteTensor* multipliers = nullptr;
  TfLiteTensor* output = nullptr;
};

// Takes the two inputs and the output by position; only Prepare checks the counts.
TfLiteStatus fetch(TfLiteContext* context, TfLiteNode* node, TileTensors* t) {
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 0, &t->input));
  TF_LITE_ENSURE_STATUS(GetInputSafe(context, node, 1, &t->multipliers));
  return GetOutputSafe(context, node, 0, &t->output);
}

}  // namespace

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  TileTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  TF_LITE_ENSURE_TYPES_EQ(context, t.input->type, t.output->type);
  TF_LITE_ENSURE_EQ(context, NumDimensions(t.multipliers), 1);
  // Collected as int64 so that the checks below work in 64 bits for either multiples type.
  std::vector<int64_t> multiples;
  TF_LITE_ENSURE_STATUS(
      ReadConstantIndices(context, TF_LITE_SOURCE_FILE, t.multipliers, "Multipliers of Tile", &multiples));
  const int num_dimensions = NumDimensions(t.input);
  TF_LITE_ENSURE_EQ(context, static_cast<int>(multiples.size()), num_dimensions);
  TfLiteIntArray* output_size = TfLiteIntArrayCreate(num_dimensions);
  for (int i = 0; i < num_dimensions; ++i) {
    // Computed in 64 bits so a large extent times a large multiple cannot wrap before the check.
    // Example: extent 3 with multiple 2 gives 6, and a multiple of 0 gives an empty dimension.
    const int64_t extent = static_cast<int64_t>(SizeOfDimension(t.input, i)) * multiples[static_cast<size_t>(i)];
    if (multiples[static_cast<size_t>(i)] < 0 || extent > INT32_MAX) {
      // ResizeTensor was never reached, so the array is still freed here.
      TfLiteIntArrayFree(output_size);
      TF_LITE_KERNEL_LOG(context, "%s Tile multiple %lld at dimension %d is out of range.", TF_LITE_SOURCE_FILE,
                         static_cast<long long>(multiples[static_cast<size_t>(i)]), i);
      return kTfLiteError;
    }
    output_size->data[i] = static_cast<int>(extent);
  }
  return context->ResizeTensor(context, t.output, output_size);
}

TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  TileTensors t;
  TF_LITE_ENSURE_STATUS(fetch(context, node, &t));
  size_t width = 0;
  TF_LITE_ENSURE_STATUS(GetSizeOfType(context, t.input->type, &width));
  const bool wide = t.multipliers->type == kTfLiteInt64;
  // Dispatches on the element width alone: Tile only copies elements, so one word type of the
  // right size serves every tensor type of that width, and ByWidth reports false for a width it
  // has no word for.
  const bool known = layout_internal::ByWidth(width, [&](auto word) {
    using Word = decltype(word);
    // Any multiples type other than int64 is read as int32.
    if (wide) {
      reference_ops::Tile(GetTensorShape(t.input), GetTensorData<Word>(t.input), GetTensorData<int64_t>(t.multipliers),
                          GetTensorData<Word>(t.output));
    } else {
      reference_ops::Tile(GetTensorShape(t.input), GetTensorData<Word>(t.input), GetTensorData<int32_t>(t.multipliers),
                          GetTensorData<Word>(t.output));
    }
  });
  if (!known) {
    TF_LITE_KERNEL_LOG(context, "Type '%s' is not supported by tile.", TfLiteTypeGetName(t.input->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace tile

TfLiteRegistration* Register_TILE() {
  static TfLiteRegistration r = {nullptr, nullptr, tile::Prepare, tile::Eval};
  return &r;
}

}  // namespace tflite::ops::builtin
