// Tags, sizes and offsets of the flat-data records the host exchanges with
// the skeleton. Every record starts with u32 size (a multiple of 8) and u32 tag.
#pragma once

#include <cstdint>

namespace ume::dspskel {

enum FlatDataTag : uint32_t {
  kTagContextConfig = 3,
  kTagGraph = 5,
  kTagTensor = 6,
  kTagExecuteTensor = 7,
  kTagOp = 8,
  kTagExecute = 9,
  kTagGraphDeinit = 10,
  kTagBackendInit = 11,
  kTagOpPackage = 12,
  kTagBackendTerminate = 13,
  kTagLoadBinary = 14,
  kTagErrorReport = 17,
  kTagSkelLogLevel = 18,
  kTagProfileLevel = 19,
  kTagExecuteProfile = 20,
  kTagDeinitProfile = 21,
  kTagFinalizeResponse = 22,
  kTagDeinitResponse = 23,
  kTagPerfSettings = 24,
  kTagDestroyPerfContext = 25,
  kTagGraphBinaryRequest = 26,
  kTagGraphBinary = 27,
  kTagGraphBinarySizeRequest = 28,
  kTagGraphBinarySize = 29,
  kTagOpConfig = 30
};

constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kOpNameWidth = 64;  // op, op type, op package and parameter names
constexpr uint32_t kGraphNameWidth = 128;

// Graph record (tag 5).
constexpr uint32_t kGraphFixedSize = 160;
constexpr uint32_t kGraphConfigEntrySize = 16;
// Tensor record (tag 6).
constexpr uint32_t kTensorFixedSize = 56;
// Op record (tag 8): (27 + inputs + outputs + 11 x params) x 8 bytes.
constexpr uint32_t kOpFixedWords = 27;
constexpr uint32_t kOpParamWords = 11;
constexpr uint32_t kOpParamSize = 88;
// Execute tensor list (tag 9) and its records (tag 7); slots are 128-aligned.
constexpr uint32_t kExecuteListFixedSize = 16;
constexpr uint32_t kExecuteTensorFixedSize = 64;
constexpr uint32_t kExecuteSlotAlignment = 128;
// Execute request (tag 9): 1568 + 16 x ops bytes, profile record at 416.
constexpr uint32_t kExecuteReportingFlagOffset = 144;
constexpr uint32_t kExecuteMessageFlagOffset = 148;
constexpr uint32_t kExecuteMessageOffset = 152;
constexpr uint32_t kExecuteMessageSize = 260;
constexpr uint32_t kExecuteProfileOffset = 416;
constexpr uint32_t kExecuteProfileFixedSize = 1104;
constexpr uint32_t kExecuteProfileEntrySize = 16;
constexpr uint32_t kMaxYieldEntries = 32;
// Graph name requests (tags 10, 26, 28).
constexpr uint32_t kGraphNameRequestSize = 144;
// Error report (tag 17) inside the finalize and deinit responses.
constexpr uint32_t kErrorReportSize = 272;
constexpr uint32_t kReportOffset = 8;
constexpr uint32_t kReportMessageSize = 256;
// Finalize (tag 22) and deinit (tag 23) responses; their profile record at 288.
constexpr uint32_t kFinalizeResponseSize = 320;
constexpr uint32_t kResponseProfileOffset = 288;
constexpr uint32_t kProfileLevelSize = 32;
constexpr uint32_t kDeinitProfileFixedSize = 32;
// Backend records.
constexpr uint32_t kBackendInitSize = 16;
constexpr uint32_t kSkelLogLevelSize = 16;
constexpr uint32_t kPerfRecordSize = 104;
constexpr uint32_t kPerfSettingsSize = 96;
// Load binary (tag 14): a 640-byte head, then the context blob.
constexpr uint32_t kLoadBinaryHeadSize = 640;
// Op-config record (tag 30) and its 16-byte verdict report.
constexpr uint32_t kOpConfigFixedSize = 152;
constexpr uint32_t kOpConfigParamHead = 72;
constexpr uint32_t kVerdictReportSize = 16;

}  // namespace ume::dspskel
