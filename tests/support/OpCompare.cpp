/*
 * Implements the comparison helpers and quantization arithmetic declared beside it. Every
 * comparison goes through compareAll, which checks sizes first, then applies an element predicate
 * and reports how many elements failed, with up to eight indexed examples. The float, step, exact
 * and bitwise variants differ only in that predicate. The golden readers share readFile, which
 * records a gtest failure and yields nothing when the file cannot be opened, so callers get an
 * empty vector to work with.
 */
#include "support/OpCompare.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ume::test {

namespace {

// Lists at most this many mismatches; the count says how many there were.
constexpr size_t kShownMismatches = 8;

// A size difference fails at once without looking at any element. Otherwise every element is
// checked so the count is complete, while the detail text stops growing after kShownMismatches
// entries.
template <typename T, typename Close>
::testing::AssertionResult compareAll(const std::vector<T>& actual, const std::vector<T>& expected, Close close) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
  }
  std::ostringstream details;
  size_t mismatches = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (close(actual[i], expected[i])) continue;
    if (mismatches++ < kShownMismatches) {
      // Unary + promotes 8-bit elements to int so they print as numbers rather than characters; a
      // uint8_t 9 prints "9".
      details << "\n  [" << i << "] " << +actual[i] << ", expected " << +expected[i];
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " of " << actual.size() << " elements differ:" << details.str();
}

// Both values are widened to int before subtracting so the distance stays signed: uint8_t 10
// against 12 is 2 steps, not a wrapped 254.
template <typename T>
::testing::AssertionResult compareSteps(const std::vector<T>& actual, const std::vector<T>& expected, int steps) {
  return compareAll(actual, expected, [steps](T a, T e) { return std::abs(int(a) - int(e)) <= steps; });
}

// Binary mode keeps newline translation from altering raw float or byte data.
std::vector<char> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read golden file " << path;
    return {};
  }
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

::testing::AssertionResult nearFloats(const std::vector<float>& actual, const std::vector<float>& expected,
                                      FloatTolerance tolerance) {
  return compareAll(actual, expected, [tolerance](float a, float e) {
    // NaN and infinite expectations are decided explicitly because the tolerance formula cannot
    // match them: for two infinities a - e is NaN and the comparison is false.
    if (std::isnan(e)) return std::isnan(a);
    if (std::isinf(e)) return a == e;
    return std::fabs(a - e) <= tolerance.absolute + tolerance.relative * std::fabs(e);
  });
}

::testing::AssertionResult withinSteps(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                       int steps) {
  return compareSteps(actual, expected, steps);
}

::testing::AssertionResult withinSteps(const std::vector<int8_t>& actual, const std::vector<int8_t>& expected,
                                       int steps) {
  return compareSteps(actual, expected, steps);
}

::testing::AssertionResult equalInts(const std::vector<int32_t>& actual, const std::vector<int32_t>& expected) {
  return compareAll(actual, expected, [](int32_t a, int32_t e) { return a == e; });
}

::testing::AssertionResult sameFloatBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  // memcmp compares representations, so 0.0f and -0.0f differ, and two NaNs match only with
  // identical sign and payload, unlike ==.
  return compareAll(actual, expected, [](float a, float e) { return std::memcmp(&a, &e, sizeof(float)) == 0; });
}

uint8_t quantizeU8(float real, float scale, int32_t offset) {
  // The division happens in double and the offset is subtracted after rounding: scale 0.5, offset
  // -128, real 0.25 gives round(0.5) = 1, minus -128 = 129. Clamping before the cast makes
  // out-of-range values saturate instead of wrapping.
  const double q = std::round(static_cast<double>(real) / scale) - offset;
  return static_cast<uint8_t>(std::clamp(q, 0.0, 255.0));
}

std::vector<uint8_t> quantizeU8(const std::vector<float>& reals, float scale, int32_t offset) {
  std::vector<uint8_t> qs;
  qs.reserve(reals.size());
  for (float r : reals) qs.push_back(quantizeU8(r, scale, offset));
  return qs;
}

// Inverse of quantizeU8 without rounding: q 130, scale 0.5, offset -128 gives 0.5 * 2 = 1.0.
float dequantize(int32_t q, float scale, int32_t offset) { return scale * static_cast<float>(q + offset); }

std::vector<float> dequantize(const std::vector<uint8_t>& qs, float scale, int32_t offset) {
  std::vector<float> reals;
  reals.reserve(qs.size());
  for (uint8_t q : qs) reals.push_back(dequantize(q, scale, offset));
  return reals;
}

std::vector<float> readGoldenFloats(const std::string& path) {
  const std::vector<char> bytes = readFile(path);
  // Trailing bytes that do not fill a whole float are dropped; the copy is skipped for an empty
  // file so memcpy never sees an empty buffer.
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::vector<uint8_t> readGoldenBytes(const std::string& path) {
  const std::vector<char> bytes = readFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

const GoldenArray& GoldenRecord::array(const std::string& name) const {
  // A function-local static gives a stable empty array that can be returned by reference for any
  // missing name.
  static const GoldenArray none;
  const auto found = arrays.find(name);
  return found == arrays.end() ? none : found->second;
}

// A "case" line starts a fresh record whose header is the rest of the line, and "end" appends a
// copy of the current record. Any other first word names an array whose unsigned dims run up to
// ";", followed by float values. Blank lines and lines whose first word starts with '#' are
// skipped, and a record never closed by "end" is not returned.
std::vector<GoldenRecord> readGoldenRecords(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot read golden file " << path;
    return {};
  }
  std::vector<GoldenRecord> records;
  GoldenRecord current;
  std::string text;
  while (std::getline(file, text)) {
    std::istringstream line(text);
    std::string name;
    if (!(line >> name) || name[0] == '#') continue;
    if (name == "case") {
      current = GoldenRecord{};
      std::getline(line >> std::ws, current.header);
    } else if (name == "end") {
      records.push_back(current);
    } else {
      // operator[] creates the array on first use; a repeated name within one record appends to
      // the same dims and values.
      GoldenArray& array = current.arrays[name];
      std::string word;
      while (line >> word && word != ";") array.dims.push_back(static_cast<uint32_t>(std::stoul(word)));
      float v = 0;
      while (line >> v) array.values.push_back(v);
    }
  }
  return records;
}

}  // namespace ume::test
