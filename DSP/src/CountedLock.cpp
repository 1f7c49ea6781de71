#include "DSP/src/CountedLock.hpp"

namespace ume::dsp {

namespace {
// Trivially destructible, so it keeps no library mapped past an unload.
thread_local unsigned t_countedLocks = 0;
}  // namespace

CountedLock::CountedLock(std::mutex& mutex) : m_lock(mutex) { ++t_countedLocks; }

CountedLock::~CountedLock() { --t_countedLocks; }

bool holdsCountedLock() { return t_countedLocks != 0; }

}  // namespace ume::dsp
