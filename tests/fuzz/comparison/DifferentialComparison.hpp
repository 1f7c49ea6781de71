// How the differential fuzz mode compares one float output element of the
// XNNPACK path with the kernel path's, and which differences it excuses as
// known: kept apart from the graphs so that the rule is tested on its own
// and serves every op type alike.
//
// XNNPACK's float convolution, depthwise convolution, fully connected,
// pooling and clamp operators end with a clamp to their output bounds that,
// on x86-64, turns a NaN into one of the bounds, where the kernels pass the
// NaN on (or, for a max pool, leave it out of the window's maximum, and for
// a clamp write the lower bound). That is known only where a NaN arises in
// the element's own window: a bound, or, for a max pool, one of the
// window's values.
//
// XNNPACK's operators run with denormals flushed: they read subnormal inputs
// and weights as zero and write subnormal results as zero, where the kernels
// keep them. That is known only where XNNPACK's value is the element
// recomputed with its subnormal operands read as zero (within the pair's
// tolerance), and the flush changes the element; or where the kernel's value
// is itself subnormal and XNNPACK's is zero.
//
// A cause that explains XNNPACK's value says nothing of the kernel's: every
// known difference also needs the kernel's value to be the element as the
// kernel computes it from the operands as given (within the pair's
// tolerance and the flush allowance): NaN where a NaN reaches a sum (where
// only a padding tap makes it, NaN or the sum of the taps inside), the
// lower bound where one reaches a clamp, the largest cell that is not NaN
// for a max. Only a sum whose finite terms pass the float range both ways
// leaves the kernel's value to the order of summation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ume::fuzz {

bool isSubnormal(float x);

// A subnormal read as a zero of its sign, as XNNPACK's operators read their
// operands and write their results; any other value as it is.
float flushSubnormal(float x);

struct Tolerance {
  double relative = 1e-6;
  double absolute = 0.0;
};

// Both NaN, the same infinity, or finite and within
// absolute + relative * max(|x|, |y|) of each other.
bool floatsAgree(float x, float y, const Tolerance& t);

// What reaches one float output element from the operands of its window,
// receptive field or row: whether a NaN arises in it (a NaN operand, an
// infinity times zero, padding included, or infinities of both signs in
// one sum, with the operands as given or as XNNPACK reads them), whether a
// subnormal operand takes part, the values its window or row holds, and the
// element recomputed from its operands both ways.
struct Field {
  bool nan = false;
  bool subnormal = false;
  std::vector<float> window;
  double asGiven = 0.0;  // as the kernel reads the operands
  double flushed = 0.0;  // as XNNPACK does: subnormal operands read as zero
  // A padding tap's zero times its weight is NaN: a kernel that multiplies
  // the padding's zeros writes NaN, one that takes the taps inside the input
  // only does not (`asGiven`).
  bool paddingNan = false;
  // The terms as given pass the float range both ways without making a NaN
  // in every order: the float sum is whatever the order makes.
  bool orderDecides = false;
  // Operations whose results XNNPACK may flush as well (products, terms,
  // exponentials): each moves the element by less than the least normal.
  uint32_t steps = 0;
};

// Gathers the field of one element from the operands it reads, then
// combines them as the element's op does.
class Reach {
public:
  // An operand value the element reads.
  void operand(float x);
  // A term of the element's sum: a window's cell, a bias, an addend.
  void term(float t);
  // An input cell times a weight. Over padding XNNPACK multiplies a zero
  // by the weight; a kernel does too, or takes no product at all.
  void product(float x, float w, bool padding);
  // A value of the element's window or row, kept in order.
  void cell(float x);

  // The element is the sum of its terms,
  Field sum();
  // their sum divided by `divisor` (an average pool's counted cells),
  Field average(uint32_t divisor);
  // the largest of its cells,
  Field maximum();
  // the sum of its terms clamped to [low, high] (a NaN to low, as the
  // kernels' clamp writes it),
  Field clamped(float low, float high);
  // or the softmax of its cells at cell `which`.
  Field softmax(size_t which);

private:
  // A sum of terms as one reading of the operands gives them.
  struct Sum {
    double positive = 0.0;
    double negative = 0.0;
    bool nan = false;
    void add(float t);
    bool overflowsBothWays() const;
    double value() const;
  };
  Field finish(double asGiven, double flushed);

  Field m_field;
  Sum m_asGiven;
  Sum m_flushed;
};

// How a pair compares its float outputs.
struct FloatRule {
  Tolerance tolerance;
  // The values the XNNPACK operator's closing clamp may write for a NaN;
  // empty for an operator without one.
  std::vector<float> clampBounds;
  // A max over a window. XNNPACK's max over a window holding a NaN may be
  // any of the window's values (its max instructions answer the second
  // operand when one is NaN); the kernel's passes NaN cells over.
  bool maxOverWindow = false;
  // The kernel closes with the fused-activation clamp, whose range without
  // an activation is the finite floats: an infinite element may be written
  // as the largest finite float of its sign (a NaN passes the clamp).
  bool finiteClamp = false;
};

// The known differences, by the name the report counts them under.
extern const char* const kNanClamped;
extern const char* const kMaxOverNan;
extern const char* const kSubnormalFlushed;

struct ElementVerdict {
  bool agree = true;
  const char* known = nullptr;  // the known difference that makes it agree
};

// XNNPACK's and the kernel's value of one element that `field` reaches.
ElementVerdict compareFloatElement(const FloatRule& rule, const Field& field, float xnnPack, float kernel);

}  // namespace ume::fuzz
