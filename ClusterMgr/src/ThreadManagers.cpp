#include "ClusterMgr/src/ThreadManagers.hpp"

#include <algorithm>
#include <mutex>

#include "ClusterMgr/src/Cluster.hpp"

namespace ume::cluster {

namespace {

// Trivially destructible on purpose: a thread that ends after the library
// is gone must find nothing of it to run.
thread_local ClusterMgr* t_manager = nullptr;

// Constant-initialised; guards the tracker's lists and g_tracker.
std::mutex g_mutex;
// The tracker that the thread-exit hook reports to; null once it is gone.
ThreadManagers* g_tracker = nullptr;

}  // namespace

ThreadManagers::ThreadManagers() {
  m_hasExitKey = pthread_key_create(&m_exitKey, &ThreadManagers::onThreadExit) == 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tracker = this;
}

ThreadManagers::~ThreadManagers() {
  std::vector<std::unique_ptr<ClusterMgr>> left;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // From here on no ending thread calls into this library.
    if (m_hasExitKey) pthread_key_delete(m_exitKey);
    m_hasExitKey = false;
    g_tracker = nullptr;
    left.swap(m_managers);
  }
  // In creation order: a manager that a worker made for itself (a nested
  // region) comes after the one that owns the worker.
  for (auto& manager : left) manager.reset();
  // A thread that was already ending may still be joining its workers.
  std::unique_lock<std::mutex> lock(g_mutex);
  m_released.wait(lock, [this] { return m_releasing == 0; });
}

ClusterMgr* ThreadManagers::current() {
  if (t_manager != nullptr) return t_manager;
  return install(std::make_unique<ClusterMgr>(clusterTopology(), processorPlatform()));
}

void ThreadManagers::release() {
  ClusterMgr* manager = t_manager;
  if (manager == nullptr) return;
  t_manager = nullptr;
  if (m_hasExitKey) pthread_setspecific(m_exitKey, nullptr);
  std::unique_ptr<ClusterMgr> owned;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    owned = detach(manager);
  }
  // Joining happens outside the lock: the workers' own ends take it.
}

void ThreadManagers::replace(std::unique_ptr<ClusterMgr> manager) {
  release();
  install(std::move(manager));
}

size_t ThreadManagers::liveCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return m_managers.size();
}

ClusterMgr* ThreadManagers::install(std::unique_ptr<ClusterMgr> manager) {
  ClusterMgr* raw = manager.get();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    m_managers.push_back(std::move(manager));
  }
  t_manager = raw;
  if (m_hasExitKey) pthread_setspecific(m_exitKey, raw);
  return raw;
}

std::unique_ptr<ClusterMgr> ThreadManagers::detach(ClusterMgr* manager) {
  auto it = std::find_if(m_managers.begin(), m_managers.end(),
                         [manager](const std::unique_ptr<ClusterMgr>& m) { return m.get() == manager; });
  if (it == m_managers.end()) return nullptr;
  std::unique_ptr<ClusterMgr> owned = std::move(*it);
  m_managers.erase(it);
  return owned;
}

void ThreadManagers::onThreadExit(void* value) {
  t_manager = nullptr;
  std::unique_ptr<ClusterMgr> owned;
  ThreadManagers* tracker = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    tracker = g_tracker;
    // Without a tracker the unload has taken every manager already.
    if (tracker == nullptr) return;
    owned = tracker->detach(static_cast<ClusterMgr*>(value));
    if (!owned) return;
    ++tracker->m_releasing;
  }
  owned.reset();
  std::lock_guard<std::mutex> lock(g_mutex);
  --tracker->m_releasing;
  // Under the lock: the unload may destroy the tracker as soon as it sees
  // the count at zero.
  tracker->m_released.notify_all();
}

ThreadManagers& threadManagers() {
  // The topology and the platform first, so that they outlive the tracker.
  clusterTopology();
  processorPlatform();
  static ThreadManagers tracker;
  return tracker;
}

}  // namespace ume::cluster
