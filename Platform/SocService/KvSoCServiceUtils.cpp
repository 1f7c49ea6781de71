// A simulated SoC service library describing a neutral test SoC. Built as
// the real stand-in and, from the same source, as test variants that answer
// badly (SOC_SERVICE_MODE) or lack an entry point (fewer exports).
#include "Platform/SocService/KvSoCServiceUtils.h"

#include <cstring>
#include <string>
#include <vector>

#ifndef SOC_SERVICE_MODE
#define SOC_SERVICE_MODE 0
#endif

namespace {

enum class Mode {
  Good = 0,
  Malformed = 1,     // every answer is in a wrong format
  LargerBuffer = 2,  // every answer first asks for a larger buffer
};
constexpr Mode kMode = static_cast<Mode>(SOC_SERVICE_MODE);

constexpr uint32_t kApiVersion = 0x00010000;  // 1.0
constexpr uint32_t kCategoryHardware = 2;
constexpr uint32_t kCategoryGpu = 3;

using Bytes = std::vector<uint8_t>;

Bytes scalar(uint64_t value) {
  Bytes bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes list(const std::vector<uint64_t>& values) {
  Bytes bytes = scalar(values.size());
  for (uint64_t value : values) {
    const Bytes item = scalar(value);
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  return bytes;
}

Bytes text(const std::string& value) {
  Bytes bytes(value.begin(), value.end());
  bytes.push_back(0);
  return bytes;
}

enum class Kind { Scalar, List, Text };

struct Answer {
  Kind kind;
  Bytes bytes;
};

bool lookUp(uint32_t category, uint32_t subId, Answer& answer) {
  if (category == kCategoryGpu) {
    switch (subId) {
      case 1: answer = {Kind::Scalar, scalar(77)}; return true;
      case 2: answer = {Kind::Scalar, scalar(uint64_t{1} << 30)}; return true;
      case 3: answer = {Kind::Scalar, scalar(12345)}; return true;
      // Longer than a first 32-byte buffer.
      case 4: answer = {Kind::Text, text("Simulated graphics unit, revision 2")}; return true;
      default: return false;
    }
  }
  if (category == kCategoryHardware) {
    if (subId == 16) {
      answer = {Kind::List, list({0, 1, 2, 3, 4})};
      return true;
    }
    if (subId == 7) {
      answer = {Kind::Scalar, scalar(uint64_t{1} << 34)};
      return true;
    }
    if (subId >= 1 && subId <= 28) {
      // Values, flags and bools: a plain pattern the tests can check.
      const bool isFlagOrBool = subId == 6 || (subId >= 9 && subId <= 13) || subId == 17 || subId >= 26;
      answer = {Kind::Scalar, scalar(isFlagOrBool ? subId % 2 : 100 + subId)};
      return true;
    }
  }
  return false;
}

Bytes malformed(const Answer& answer) {
  switch (answer.kind) {
    case Kind::Scalar: return Bytes(answer.bytes.begin(), answer.bytes.begin() + 4);
    case Kind::List: {
      // A count of 2 with room for only one value.
      const Bytes full = list({1, 2});
      return Bytes(full.begin(), full.begin() + 16);
    }
    case Kind::Text: return Bytes(answer.bytes.begin(), answer.bytes.end() - 1);
  }
  return {};
}

}  // namespace

uint32_t Soc_GetAPIVersion(void) { return kApiVersion; }

uint32_t Soc_GetCapability(uint32_t category, uint32_t subId, void* buffer, uint64_t* size) {
  if (size == nullptr) return SOC_STATUS_FAILED;
  Answer answer;
  if (!lookUp(category, subId, answer)) return SOC_STATUS_FAILED;
  Bytes bytes = kMode == Mode::Malformed ? malformed(answer) : answer.bytes;
  const uint64_t needed = kMode == Mode::LargerBuffer ? bytes.size() + 8 : bytes.size();
  if (*size < needed) {
    *size = needed;
    return SOC_STATUS_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return SOC_STATUS_FAILED;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return SOC_STATUS_OK;
}
