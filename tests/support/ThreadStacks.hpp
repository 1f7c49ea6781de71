// The stacks of every thread of the process, printed to standard error: what
// a test about to end the process over a hang leaves in its log, so that the
// log tells where each thread waits.
#pragma once

namespace ume::test {

// Prints "Thread <id> (<name>):" and that thread's frames for every thread
// of the process. Each other thread is signalled in turn and stores its
// frames from the signal's handler; the caller waits a bounded time for
// each, and says so for a thread that blocks the signal or does not answer.
// The frames are then named by the sanitizer's symbolizer where one runs,
// else by addr2line, else by the dynamic symbols alone. It takes no lock a
// stuck thread could hold. Two calls at once print one after the other.
// Under ThreadSanitizer a thread takes the signal only in a wait the
// sanitizer knows (a mutex, a condition, I/O): one waiting on a bare futex
// (a std::future, say) is named as not answering.
void printThreadStacks();

}  // namespace ume::test
