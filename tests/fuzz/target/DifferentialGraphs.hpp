// The differential half of the graph API fuzzer: for the op types the node
// factory may build either as an XNNPACK node or as the project's kernel,
// one input makes two graphs that compute the same thing and differ only in
// what the factory's choice reads (weights STATIC or the application's,
// unsigned or signed, the channel count of a max pool, equal shapes or a
// broadcast, a trailing axis of one, an output scale one step apart, where
// an average pool's padding lies, the op type itself, ...). Both graphs are
// built, run and compared; where the factory did send them down different
// paths, a difference in the outputs (float beyond a relative tolerance,
// NaN against a number, uint8 by more than one step) or a config that one
// path computes and the other refuses after validation accepted both is a
// finding: the process aborts naming the op, the config and both outputs,
// so that libFuzzer keeps the input. Known differences (a NaN that XNNPACK's
// clamp turns into a bound, a subnormal its operators flush) are not
// findings where their cause reaches the element and explains XNNPACK's
// value, and the kernel's value is the element as its operands give it
// (DifferentialComparison.hpp): they are counted apart.
//
// At exit the pairs of each op type are printed: tried, compared (their
// paths differed and both computed), sent down one path, refused by both
// sides or by one side's validation, findings; then the known differences
// per op type and kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FuzzInput.hpp"
#include "api/UmeInterface.h"

namespace ume::fuzz {

// Takes the backend the pairs run on; prints the comparison report at exit.
// With `keepGoing` a finding is printed (each kind of finding a few times)
// and the run goes on, so that one long run counts all of them.
void startDifferential(const UME_INTERFACE_VER_TYPE* api, Ume_BackendHandle_t backend, bool keepGoing);

// One pair from the input. Each graph gets a context of its own.
void runDifferential(FuzzInput& in);

}  // namespace ume::fuzz
