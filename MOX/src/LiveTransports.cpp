/*
 * Keeps a mutex-guarded set of transports that have an open session. openSession registers,
 * closeSession unregisters, and the clean-up path copies the set, tears each transport down, then
 * clears it.
 */
#include "MOX/src/LiveTransports.hpp"

#include <mutex>
#include <unordered_set>

namespace ume::moxstub {
namespace {

struct LiveSet {
  std::mutex mutex;
  std::unordered_set<DspTransport*> members;
};

// Made by the module's static initialisers, before any export can run.
LiveSet g_live;

}  // namespace

void registerLiveTransport(DspTransport* transport) {
  std::lock_guard<std::mutex> lock(g_live.mutex);
  // Being a set, registering the same transport twice keeps one entry, and a single unregister
  // removes it.
  g_live.members.insert(transport);
}

void unregisterLiveTransport(DspTransport* transport) {
  std::lock_guard<std::mutex> lock(g_live.mutex);
  g_live.members.erase(transport);
}

std::vector<DspTransport*> liveTransportsSnapshot() {
  std::lock_guard<std::mutex> lock(g_live.mutex);
  return {g_live.members.begin(), g_live.members.end()};
}

void clearLiveTransports() {
  std::lock_guard<std::mutex> lock(g_live.mutex);
  g_live.members.clear();
}

}  // namespace ume::moxstub
