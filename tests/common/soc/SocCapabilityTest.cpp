#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/soc/SocCapability.hpp"

namespace ume::soc {
namespace {

using Bytes = std::vector<uint8_t>;

// One scripted reply of the fake Soc_GetCapability.
struct Reply {
  uint32_t status;
  uint64_t size;  // returned size; for status 0 also the bytes given
  Bytes bytes;
};

struct Script {
  std::vector<Reply> replies;
  std::vector<uint64_t> offeredSizes;
};
Script* g_script = nullptr;

uint32_t fakeGetCapability(uint32_t, uint32_t, void* buffer, uint64_t* size) {
  Script& script = *g_script;
  // The size is recorded before the reply is chosen, so offeredSizes also lists the calls that
  // were refused.
  script.offeredSizes.push_back(*size);
  const size_t call = script.offeredSizes.size() - 1;
  // Past the script, repeat its last reply.
  const Reply& reply = script.replies[std::min(call, script.replies.size() - 1)];
  // Bytes are copied only on success, and never more than the offered size. *size then reports the
  // reply's size even when that is larger than what was copied, and the short-answer test relies
  // on this.
  if (reply.status == kSocStatusOk && !reply.bytes.empty())
    std::memcpy(buffer, reply.bytes.data(), std::min<size_t>(reply.bytes.size(), *size));
  *size = reply.size;
  return reply.status;
}

// Eight bytes, least significant first, the width of every element in these answers.
Bytes u64(uint64_t value) {
  Bytes bytes(8);
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The reported size equals the number of bytes given, so the reader sees a consistent answer.
Reply ok(Bytes bytes) { return {kSocStatusOk, bytes.size(), bytes}; }

enum class Reader { U32, U64, Bool, Vector, String };

struct ProtocolCase {
  const char* name;
  Reader reader;
  std::vector<Reply> replies;
  const char* error;  // null: the read succeeds
  std::string value;  // the value read, as text
  std::vector<uint64_t> offeredSizes;
};

// The fake ignores the two id arguments, so any fixed pair works here. The sentinel 0xDEAD prints
// as 57005, which is why the failing U32 and U64 cases expect "57005".
std::string read(Reader reader, const char** error, bool& okOut) {
  switch (reader) {
    case Reader::U32: {
      uint32_t v = 0xDEAD;
      okOut = readSocCapabilityValue(fakeGetCapability, 2, 1, v, error);
      return std::to_string(v);
    }
    case Reader::U64: {
      uint64_t v = 0xDEAD;
      okOut = readSocCapabilityValue(fakeGetCapability, 2, 7, v, error);
      return std::to_string(v);
    }
    case Reader::Bool: {
      bool v = false;
      okOut = readSocCapabilityValue(fakeGetCapability, 2, 9, v, error);
      return v ? "true" : "false";
    }
    case Reader::Vector: {
      // The single -1 shows whether a failed read kept the old contents: the expected text is then
      // "-1,".
      std::vector<int32_t> v{-1};
      okOut = readSocCapabilityVector(fakeGetCapability, 2, 16, v, error);
      std::string text;
      for (int32_t x : v) text += std::to_string(x) + ",";
      return text;
    }
    case Reader::String: {
      std::string v = "untouched";
      okOut = readSocCapabilityString(fakeGetCapability, 3, 4, v, error);
      return v;
    }
  }
  return {};
}

class CapabilityProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(CapabilityProtocol, ReadsOrRefuses) {
  const ProtocolCase& c = GetParam();
  // The case's replies are copied in, so the fake's bookkeeping never touches the shared
  // parameter.
  Script script{c.replies, {}};
  g_script = &script;
  const char* error = nullptr;
  bool succeeded = false;
  const std::string value = read(c.reader, &error, succeeded);
  // The pointer is cleared before any ASSERT can return early, so it never points at a Script that
  // is gone.
  g_script = nullptr;
  EXPECT_EQ(succeeded, c.error == nullptr);
  if (c.error != nullptr) {
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.error);
  }
  // A failed read leaves its target as it was.
  EXPECT_EQ(value, c.value);
  // The sizes must match exactly, so a reader that retries without being told to, or keeps going
  // past its limit, fails here.
  EXPECT_EQ(script.offeredSizes, c.offeredSizes);
}

// This is a count of 2 followed by 7 and 0xFFFFFFFF, 24 bytes in all. Read as int32 elements these
// give "7,-1,". Cutting it to 16 bytes leaves only one element, and adding a fourth u64 makes 32
// bytes where 24 were expected.
const Bytes kTwoValues = cat({u64(2), u64(7), u64(0xFFFFFFFF)});

// Readers first offer 8 bytes for a value and 32 for a vector or string. A status-4 reply with a
// larger size leads to one retry at that size (8 then 16, or 32 then 48, which is a count of 5
// plus five elements). A status-4 reply with the same size is refused. EverGrowing stops after
// offering 65536 instead of following the reply up to 1 << 20. A string ends at its first zero
// byte, so the trailing 'x' is ignored.
INSTANTIATE_TEST_SUITE_P(
    Answers, CapabilityProtocol,
    ::testing::Values(
        ProtocolCase{"Value", Reader::U32, {ok(u64(42))}, nullptr, "42", {8}},
        ProtocolCase{"BufferTooSmallThenLarger", Reader::U64, {{4, 16, {}}, ok(u64(1234))}, nullptr, "1234", {8, 16}},
        ProtocolCase{"BufferTooSmallNotLarger",
                     Reader::U32,
                     {{4, 8, {}}},
                     "INSUFFICIENT_SIZE despite matching size",
                     "57005",
                     {8}},
        ProtocolCase{
            "FourByteValue", Reader::U32, {ok(Bytes{1, 0, 0, 0})}, "Result buffer size mismatch", "57005", {8}},
        ProtocolCase{"OtherStatus", Reader::U32, {{1, 8, {}}}, "GetCapability failed", "57005", {8}},
        ProtocolCase{"BoolFromEightBytes", Reader::Bool, {ok(u64(uint64_t{1} << 40))}, nullptr, "true", {8}},
        ProtocolCase{"VectorOf24ForCountTwo", Reader::Vector, {ok(kTwoValues)}, nullptr, "7,-1,", {32}},
        ProtocolCase{"VectorOf16ForCountTwo",
                     Reader::Vector,
                     {ok(Bytes(kTwoValues.begin(), kTwoValues.begin() + 16))},
                     "vector buffer is too small",
                     "-1,",
                     {32}},
        ProtocolCase{"VectorOf32ForCountTwo",
                     Reader::Vector,
                     {ok(cat({kTwoValues, u64(9)}))},
                     "vector buffer does not match expected size",
                     "-1,",
                     {32}},
        ProtocolCase{"VectorShorterThanCount", Reader::Vector, {ok(Bytes{2, 0})}, "bad vector format", "-1,", {32}},
        ProtocolCase{
            "VectorHugeCount", Reader::Vector, {ok(u64(~uint64_t{0}))}, "vector buffer is too small", "-1,", {32}},
        ProtocolCase{"LongVectorAfterBufferTooSmall",
                     Reader::Vector,
                     {{4, 48, {}}, ok(cat({u64(5), u64(1), u64(2), u64(3), u64(4), u64(5)}))},
                     nullptr,
                     "1,2,3,4,5,",
                     {32, 48}},
        ProtocolCase{"String", Reader::String, {ok(Bytes{'g', 'p', 'u', 0, 'x'})}, nullptr, "gpu", {32}},
        ProtocolCase{"StringWithoutZero",
                     Reader::String,
                     {ok(Bytes{'g', 'p', 'u'})},
                     "missing null terminator",
                     "untouched",
                     {32}},
        ProtocolCase{"EmptyAnswer", Reader::String, {ok(Bytes{})}, "missing null terminator", "untouched", {32}},
        // A library that always wants more is not followed without end.
        ProtocolCase{"EverGrowing",
                     Reader::U32,
                     {{4, 4096, {}}, {4, 65536, {}}, {4, 1 << 20, {}}},
                     "capability answer too large",
                     "57005",
                     {8, 4096, 65536}}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

TEST(CapabilityProtocol, WithoutTheLibraryNothingIsRead) {
  // A null function pointer stands for a library that is not loaded: getSocCapability reports it,
  // and no call is made.
  const CapabilityAnswer answer = getSocCapability(nullptr, 2, 1, 8);
  EXPECT_STREQ(answer.error, "SoCServiceUtils not loaded");
  uint32_t value = 5;
  EXPECT_FALSE(readSocCapabilityValue(nullptr, 2, 1, value));
  EXPECT_EQ(value, 5u);
}

TEST(CapabilityProtocol, ShortAnswerIsZeroExtendedToTheReturnedSize) {
  // The library claims 8 bytes after writing 3: the rest reads as zero.
  Script script{{{kSocStatusOk, 8, Bytes{1, 2, 3}}}, {}};
  g_script = &script;
  const CapabilityAnswer answer = getSocCapability(fakeGetCapability, 2, 1, 8);
  g_script = nullptr;
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.bytes, (Bytes{1, 2, 3, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace ume::soc
