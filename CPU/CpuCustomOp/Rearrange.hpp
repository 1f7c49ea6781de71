// Spatial rearrangements on the kernel interface: space to depth, depth to
// space, channel shuffle and patch extraction. Values move unchanged.
#pragma once

#include <cstdint>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom {

struct SpaceToDepthParams {
  int32_t block_size;
  uint32_t mode;  // 0: block position major; non-zero: channel major
};

struct DepthToSpaceParams {
  int32_t block_size;  // carried, not read
  int32_t block_height;
  int32_t block_width;
  uint32_t mode;  // 0: block position major; non-zero: channel major
};

struct ChannelShuffleParams {
  uint32_t num_groups;
  int32_t axis;  // may count from the end
};

struct ExtractpatchesParams {
  int32_t size_height;
  int32_t size_width;
  int32_t stride_height;
  int32_t stride_width;
  int32_t rate_height;
  int32_t rate_width;
  uint32_t padding;  // 0: whole patches only; 1: every start position, zeros past the input
};

TfLiteRegistration* Register_SPACE_TO_DEPTH();
TfLiteRegistration* Register_DEPTH_TO_SPACE();
TfLiteRegistration* Register_CHANNEL_SHUFFLE();
TfLiteRegistration* Register_EXTRACTPATCHES();

}  // namespace tflite::ops::custom
