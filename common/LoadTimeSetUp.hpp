// A library's load-time set-up, run from its static initialiser without
// letting a failure out of the load: a constructor that throws while the
// loader runs it ends the process. A step that fails is kept as not done,
// and the library's first entry runs the steps still to do before it
// answers, so that an application that got the memory back finds the
// library whole.
//
// The steps run in their order and each once it has succeeded, so the
// process-wide objects they build come into being, and go at unload, in
// the library's fixed order also when a retry finishes them. A step that
// failed part way runs again whole: each step must be safe to run again
// after a throw (function-local statics, registrations that keep what is
// already there).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "api/UmeError.h"

namespace ume {

class LoadTimeSetUp {
public:
  using Step = void (*)();

  template <size_t N>
  constexpr explicit LoadTimeSetUp(const Step (&steps)[N]) noexcept : m_steps(steps), m_count(N) {}

  LoadTimeSetUp(const LoadTimeSetUp&) = delete;
  LoadTimeSetUp& operator=(const LoadTimeSetUp&) = delete;

  // Runs the steps not done yet, in order: UME_SUCCESS once every one has
  // succeeded, else UME_COMMON_ERROR_MEM_ALLOC (a step ran out of memory)
  // or UME_COMMON_ERROR_GENERAL (it failed otherwise), and that step runs
  // again at the next call. Any thread may call it; after success it takes
  // no lock. The steps run under m_mutex: they build the library's own
  // objects and call nothing of the application (no log or node
  // callback), so nothing they call comes back here.
  Ume_ErrorHandle_t complete() noexcept;

private:
  const Step* m_steps;
  size_t m_count;
  std::atomic<size_t> m_done{0};
  std::mutex m_mutex;
};

}  // namespace ume
