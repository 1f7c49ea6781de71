#include "DifferentialComparison.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace ume::fuzz {

const char* const kNanClamped = "NaN to a clamp bound";
const char* const kMaxOverNan = "max over a NaN window";
const char* const kSubnormalFlushed = "subnormal flushed";

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

float asGiven(float x) { return x; }

using Reading = float (*)(float);

double maximumOf(const std::vector<float>& cells, Reading read) {
  double m = -kInf;
  for (float c : cells) {
    const float x = read(c);
    if (std::isnan(x)) return kNan;
    m = std::max(m, static_cast<double>(x));
  }
  return m;
}

double softmaxOf(const std::vector<float>& cells, size_t which, Reading read) {
  const double m = maximumOf(cells, read);
  double sum = 0.0;
  for (float c : cells) sum += std::exp(read(c) - m);
  return std::exp(read(cells[which]) - m) / sum;
}

// As the kernels clamp: a NaN fails the comparison with the lower bound and
// takes it.
double clamp(double x, float low, float high) {
  if (std::isnan(x)) return low;
  return std::min(std::max(x, static_cast<double>(low)), static_cast<double>(high));
}

bool sameFloat(float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); }

// The pair's tolerance widened by the least normal per step of the element,
// the most that flushing its intermediate results can move it.
Tolerance withFlushAllowance(const Tolerance& tolerance, const Field& field) {
  Tolerance t = tolerance;
  t.absolute += field.steps * static_cast<double>(FLT_MIN);
  return t;
}

// Whether XNNPACK's value is the element recomputed with its subnormal
// operands read as zero (and a subnormal result written as zero), where
// that changes the element.
bool flushExplains(const Tolerance& tolerance, const Field& field, float xnnPack) {
  const float flushed = flushSubnormal(static_cast<float>(field.flushed));
  if (sameFloat(flushed, static_cast<float>(field.asGiven))) return false;
  return floatsAgree(xnnPack, flushed, withFlushAllowance(tolerance, field));
}

// The largest of a window's cells that are not NaN, starting, as the
// kernel's max does, from the lowest finite float.
double largestNotNan(const std::vector<float>& cells) {
  double m = -FLT_MAX;
  for (float c : cells)
    if (!std::isnan(c)) m = std::max(m, static_cast<double>(c));
  return m;
}

// Whether the kernel's value is the element as the kernel computes it from
// the operands as given: a cause that explains XNNPACK's value says nothing
// of the kernel's.
bool kernelRight(const FloatRule& rule, const Field& field, float kernel) {
  if (field.orderDecides || (field.paddingNan && std::isnan(kernel))) return true;
  const double element = rule.maxOverWindow ? largestNotNan(field.window) : field.asGiven;
  if (rule.finiteClamp && std::isinf(element) && kernel == std::copysign(FLT_MAX, element)) return true;
  return floatsAgree(kernel, static_cast<float>(element), withFlushAllowance(rule.tolerance, field));
}

// The known difference two disagreeing values make, or none.
const char* knownDifference(const FloatRule& rule, const Field& field, float xnnPack, float kernel) {
  if (!kernelRight(rule, field, kernel)) return nullptr;
  if (field.nan) {
    if (std::find(rule.clampBounds.begin(), rule.clampBounds.end(), xnnPack) != rule.clampBounds.end())
      return kNanClamped;
    if (rule.maxOverWindow && std::find(field.window.begin(), field.window.end(), xnnPack) != field.window.end())
      return kMaxOverNan;
  }
  if (isSubnormal(kernel) && xnnPack == 0.0f) return kSubnormalFlushed;
  if (field.subnormal && flushExplains(rule.tolerance, field, xnnPack)) return kSubnormalFlushed;
  return nullptr;
}

}  // namespace

bool isSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

float flushSubnormal(float x) { return isSubnormal(x) ? std::copysign(0.0f, x) : x; }

bool floatsAgree(float x, float y, const Tolerance& t) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  if (std::isinf(x) || std::isinf(y)) return x == y;
  const double diff = std::fabs(static_cast<double>(x) - static_cast<double>(y));
  return diff <=
         t.absolute + t.relative * std::max(std::fabs(static_cast<double>(x)), std::fabs(static_cast<double>(y)));
}

void Reach::Sum::add(float t) {
  if (std::isnan(t)) {
    nan = true;
  } else if (t > 0) {
    positive += t;
  } else {
    negative -= t;
  }
}

// Finite terms that pass the float range both ways make a NaN in some
// order of summation, as infinities of both signs do in any.
bool Reach::Sum::overflowsBothWays() const { return positive > FLT_MAX && negative > FLT_MAX; }

double Reach::Sum::value() const { return nan ? kNan : positive - negative; }

void Reach::operand(float x) {
  if (std::isnan(x)) m_field.nan = true;
  if (isSubnormal(x)) m_field.subnormal = true;
}

void Reach::term(float t) {
  m_asGiven.add(t);
  m_flushed.add(flushSubnormal(t));
  ++m_field.steps;
}

void Reach::product(float x, float w, bool padding) {
  if (!padding) {
    operand(x);
    operand(w);
    m_asGiven.add(x * w);
  } else if (std::isnan(0.0f * w)) {
    m_field.paddingNan = true;
  }
  m_flushed.add((padding ? 0.0f : flushSubnormal(x)) * flushSubnormal(w));
  ++m_field.steps;
}

void Reach::cell(float x) {
  operand(x);
  m_field.window.push_back(x);
  ++m_field.steps;
}

Field Reach::finish(double given, double flushed) {
  if (m_asGiven.nan || m_flushed.nan || m_asGiven.overflowsBothWays() || m_flushed.overflowsBothWays())
    m_field.nan = true;
  m_field.orderDecides = m_asGiven.overflowsBothWays() && !std::isnan(m_asGiven.value());
  m_field.asGiven = given;
  m_field.flushed = flushed;
  return std::move(m_field);
}

Field Reach::sum() { return finish(m_asGiven.value(), m_flushed.value()); }

Field Reach::average(uint32_t divisor) {
  if (divisor == 0) return finish(0.0, 0.0);
  return finish(m_asGiven.value() / divisor, m_flushed.value() / divisor);
}

Field Reach::maximum() { return finish(maximumOf(m_field.window, asGiven), maximumOf(m_field.window, flushSubnormal)); }

Field Reach::clamped(float low, float high) {
  return finish(clamp(m_asGiven.value(), low, high), clamp(m_flushed.value(), low, high));
}

Field Reach::softmax(size_t which) {
  return finish(softmaxOf(m_field.window, which, asGiven), softmaxOf(m_field.window, which, flushSubnormal));
}

ElementVerdict compareFloatElement(const FloatRule& rule, const Field& field, float xnnPack, float kernel) {
  if (sameFloat(xnnPack, kernel)) return {};
  // No absolute tolerance where a subnormal takes part: it would pass the
  // flushed value uncounted.
  Tolerance strict = rule.tolerance;
  if (field.subnormal || isSubnormal(kernel)) strict.absolute = 0.0;
  if (floatsAgree(xnnPack, kernel, strict)) return {};
  if (const char* kind = knownDifference(rule, field, xnnPack, kernel)) return {true, kind};
  // A difference that only the strict comparison saw is no finding.
  return {floatsAgree(xnnPack, kernel, rule.tolerance), nullptr};
}

}  // namespace ume::fuzz
