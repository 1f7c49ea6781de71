// Which pthreadpool the process bound for the backend and XNNPACK.
//
// The backend ships its own pool under the system pthreadpool's soname
// (CPU/ThreadPool); the loader binds one library per soname, so a process
// that loaded the system pool first (another library brought XNNPACK in)
// gets the system pool everywhere. Its workers poll for tens of
// milliseconds and every run waits for all of them, so runs over it keep
// the crowding rule (PoolCrowding) and send the workers to sleep
// (PoolWorkerWatch); the own pool needs neither.
#pragma once

namespace ume::cpu {

enum class BoundPool { Own, System };

// The pool of the library that defines `poolFunction`, a pthreadpool
// function as this library resolved it.
BoundPool poolDefining(const void* poolFunction);

// The pool this library got; looked up once.
BoundPool boundPool();

}  // namespace ume::cpu
