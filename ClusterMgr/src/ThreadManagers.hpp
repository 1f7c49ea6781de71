// Every thread's cluster manager, tracked process-wide. A thread's manager
// and its workers are made at the thread's first use and kept across
// regions and performance objects, so a warm region only hands out work.
// They end when the thread ends, or when the library is unloaded: the
// unload joins every worker that is left, and from then on a thread that
// ends runs no code of this library (the thread-exit hook is withdrawn;
// thread-local state here has no destructor).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <vector>

namespace ume::cluster {

class ClusterMgr;

class ThreadManagers {
public:
  ThreadManagers();
  // Joins the workers of every manager still alive.
  ~ThreadManagers();

  ThreadManagers(const ThreadManagers&) = delete;
  ThreadManagers& operator=(const ThreadManagers&) = delete;

  // The calling thread's manager over the process-wide topology, created
  // empty on first use.
  ClusterMgr* current();
  // Destroys the calling thread's manager (joining its workers), if any.
  void release();
  // The calling thread's manager becomes the one given.
  void replace(std::unique_ptr<ClusterMgr> manager);

  size_t liveCount();

private:
  static void onThreadExit(void* manager);
  ClusterMgr* install(std::unique_ptr<ClusterMgr> manager);
  std::unique_ptr<ClusterMgr> detach(ClusterMgr* manager);
  void destroyOutsideLock(std::unique_ptr<ClusterMgr> manager);

  pthread_key_t m_exitKey{};
  bool m_hasExitKey = false;
  // Guarded by the tracker's mutex, which lives outside the object so that
  // a thread ending during the unload can still take it.
  std::condition_variable m_released;
  std::vector<std::unique_ptr<ClusterMgr>> m_managers;
  // Managers being destroyed by an ending thread right now.
  int m_releasing = 0;
};

// The process-wide tracker; built after the cluster topology and the
// platform it refers to, so destroyed before them.
ThreadManagers& threadManagers();

}  // namespace ume::cluster
