/*
 * Holds the simulator's process-wide state behind one mutex: the journal text, failures queued by
 * call name, and provider settings. journal appends a line; takeFailure counts down a failure's
 * skips, then returns it once and drops it; addFailure queues only for the names in kFailingCalls;
 * resetState clears all three.
 */
#include "Platform/Mox/MoxState.hpp"

#include <map>
#include <new>

namespace ume::moxsim {

namespace {

struct Failure {
  int32_t status;
  // For example, skip 2 lets two calls pass and makes the third fail.
  uint32_t skip;  // successful calls before it
};

struct State {
  std::mutex mutex;
  std::string journal;
  std::map<std::string, Failure> failures;
  ProviderSettings provider;
};

State& state() {
  // Allocated once and never deleted, so it is not destroyed at exit while calls may still arrive.
  static State* instance = new State;  // used by slots until the process ends
  return *instance;
}

// The only names addFailure accepts.
const char* const kFailingCalls[] = {"createPowerConfigId",    "destroyPowerConfigId", "setPowerConfig",
                                     "setMemoryConfig",        "memRegister",          "memDeregister",
                                     "deviceGetInfrastructure"};

}  // namespace

void journal(const std::string& line) noexcept {
  std::lock_guard<std::mutex> lock(state().mutex);
  std::string& text = state().journal;
  const size_t before = text.size();
  try {
    text.append(line).append("\n");
  } catch (const std::bad_alloc&) {
    // On allocation failure the line is dropped whole, so no half-written line stays in the
    // journal.
    text.resize(before);  // shrinking allocates nothing
  }
}

std::string journalText() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().journal;
}

std::optional<int32_t> takeFailure(const std::string& name) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().failures.find(name);
  if (it == state().failures.end()) return std::nullopt;
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  const int32_t status = it->second.status;
  // Erased once taken, so each queued failure fires for exactly one call.
  state().failures.erase(it);
  return status;
}

bool addFailure(const std::string& name, int32_t status, uint32_t skip) {
  bool known = false;
  for (const char* call : kFailingCalls) known = known || name == call;
  if (!known) return false;
  std::lock_guard<std::mutex> lock(state().mutex);
  // Replaces any failure already queued for the name, skip count included.
  state().failures[name] = Failure{status, skip};
  return true;
}

ProviderSettings providerSettings() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().provider;
}

void setProviderSettings(const ProviderSettings& settings) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().provider = settings;
}

void resetState() {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Its storage goes too: a run after a reset grows the journal again.
  std::string().swap(state().journal);
  state().failures.clear();
  state().provider = ProviderSettings{};
}

}  // namespace ume::moxsim
