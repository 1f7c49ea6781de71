/*
 * Holds the saver's state and its bookkeeping. ensureOpen opens the model and data files on first
 * use. makeVariableName and makeUniqueName avoid both the names handed out (m_declared) and the
 * names written blocks declared (m_emitted); both sets start out holding the frame's identifiers.
 * While an entry is open, each declaration and counter step is noted before it happens, so
 * revertEntry can undo them newest first. Freeing a context or profile records the free and then
 * removes the object.
 */
#include "Tools/Saver/Saver.hpp"

#include "Tools/Saver/ProgramFrame.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "api/UmeError.h"

namespace ume::saver {

Saver& Saver::getInstance() {
  static Saver saver;
  return saver;
}

std::mutex& Saver::entryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Seeding both name sets here keeps recorded variables off main, error, fp and the other frame
// identifiers from the first call on.
Saver::Saver() { resetDeclaredNames(); }

Saver::~Saver() { backendNames.clear(); }

bool Saver::ensureOpen() {
  if (m_filesOpened) return true;
  m_modelFile.setDirectory(m_outputDirectory);
  m_modelFile.setFileName(m_modelFileName);
  m_dataFile.setDirectory(m_outputDirectory);
  m_dataFile.setFileName(m_dataFileName);
  if (!m_modelFile.open()) return false;
  // m_filesOpened turns true only after the header write and the data file's open both succeed.
  // Any failure leaves it false, so the next call starts over from the model file.
  if (m_modelFile.writeHeader({}, m_dataFileName) && m_dataFile.open()) {
    m_filesOpened = true;
    return true;
  }
  return false;
}

void Saver::noteSwitchFailure(const char* step) {
  m_switchFailure = step;
  m_switchFailureReported = false;
}

bool Saver::writeModelText(const std::string& text) {
  if (m_modelFile.write(text)) return true;
  // noteSwitchFailure clears the reported flag, so each failed switch is logged once, with the
  // first write that fails after it.
  if (!m_switchFailure.empty() && !m_switchFailureReported) {
    m_switchFailureReported = true;
    saverLog(UME_LOG_LEVEL_ERROR, "Recording is off since the last file switch failed at: %s", m_switchFailure.c_str());
  }
  return false;
}

bool Saver::writeData(const void* bytes, size_t elementSize, size_t count) {
  return m_dataFile.write(bytes, elementSize, count);
}

void Saver::resetDeclaredNames() {
  m_declared.clear();
  m_emitted.clear();
  for (const std::string& name : frameIdentifiers()) {
    m_declared.insert(name);
    m_emitted.insert(name);
  }
}

const std::string* Saver::findEmitted(const std::vector<std::string>& names) const {
  std::set<std::string> inBlock;
  for (const std::string& name : names) {
    // Flags a name that was already emitted, or one that appears twice in the same list; the
    // returned pointer refers into names. With nothing emitted, {a, b, a} returns the second a.
    if (m_emitted.count(name) != 0 || !inBlock.insert(name).second) return &name;
  }
  return nullptr;
}

void Saver::addEmitted(const std::vector<std::string>& names) {
  size_t added = 0;
  try {
    for (; added < names.size(); ++added) m_emitted.insert(names[added]);
  } catch (...) {
    // On an exception, the first added names are erased again before the exception goes on.
    for (size_t i = 0; i < added; ++i) m_emitted.erase(names[i]);
    throw;
  }
}

void Saver::removeEmitted(const std::vector<std::string>& names) noexcept {
  for (const std::string& name : names) m_emitted.erase(name);
}

void Saver::noteChange(NameChange change) {
  if (m_entryOpen) m_entryChanges.push_back(std::move(change));
}

void Saver::declare(const std::string& name) {
  if (m_declared.count(name) != 0) return;
  noteChange({NameChange::Kind::Declared, name});
  m_declared.insert(name);
}

void Saver::openEntry() noexcept {
  m_entryChanges.clear();
  m_entryWroteBlock = false;
  m_entryOpen = true;
}

void Saver::keepEntry() noexcept {
  m_entryChanges.clear();
  m_entryOpen = false;
}

void Saver::revertEntry() noexcept {
  // Walked newest first, so a counter noted twice ends at the value of its oldest note. A new base
  // is erased, an old base gets its oldCount back, and declared names are dropped.
  for (auto change = m_entryChanges.rbegin(); change != m_entryChanges.rend(); ++change) {
    if (change->kind == NameChange::Kind::Declared) {
      m_declared.erase(change->name);
    } else if (!change->existed) {
      m_nameCounters.erase(change->name);
    } else if (auto counter = m_nameCounters.find(change->name); counter != m_nameCounters.end()) {
      counter->second = change->oldCount;
    }
  }
  keepEntry();
}

namespace {

bool holdsNameOrDerived(const std::set<std::string>& names, const std::string& name) {
  if (names.count(name) != 0) return true;
  // Every name starting with prefix sorts at lower_bound(prefix), so one comparison finds it: for
  // x_0, a held x_0_param_0 counts as derived.
  const std::string prefix = name + "_";
  auto it = names.lower_bound(prefix);
  return it != names.end() && it->compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Both the names handed out and every name a written block declared: a
// block's derived names ("x_0_param_0" of op config x_0) are taken as well.
bool Saver::isTakenOrDerived(const std::string& name) const {
  return holdsNameOrDerived(m_declared, name) || holdsNameOrDerived(m_emitted, name);
}

std::string Saver::makeVariableName(const std::string& base) {
  auto found = m_nameCounters.find(base);
  const bool existed = found != m_nameCounters.end();
  // The counter is noted before it moves and is advanced by reference in the map, so skipped names
  // stay used. With counter 0 and context_0 taken, the result is context_1 and the counter ends at
  // 2.
  noteChange({NameChange::Kind::Counter, base, existed, existed ? found->second : 0});
  uint32_t& counter = existed ? found->second : m_nameCounters[base];
  for (;;) {
    std::string name = base + "_" + std::to_string(counter++);
    if (!isTakenOrDerived(name)) {
      declare(name);
      return name;
    }
  }
}

std::string Saver::makeUniqueName(const std::string& wanted) {
  std::string name = wanted;
  // Suffixes restart at 1 on each call and no counter is kept: with g taken and g_1 free, the
  // answer is g_1.
  for (uint32_t suffix = 1; isTakenOrDerived(name); ++suffix) name = wanted + "_" + std::to_string(suffix);
  declare(name);
  return name;
}

uint64_t Saver::createContext() {
  return m_contexts.insert(std::make_shared<SaverContext>(*this, makeVariableName("context")));
}

uint64_t Saver::createDevice() {
  return m_devices.insert(std::make_shared<SaverDevice>(SaverDevice{makeVariableName("device")}));
}

uint64_t Saver::createProfile() {
  return m_profiles.insert(std::make_shared<SaverProfile>(SaverProfile{makeVariableName("profile")}));
}

std::shared_ptr<SaverGraph> Saver::getGraph(uint64_t graphHandle) const {
  auto entry = m_graphContexts.find(graphHandle);
  if (entry == m_graphContexts.end()) return nullptr;
  auto context = m_contexts.lookup(entry->second);
  return context ? context->getGraph(graphHandle) : nullptr;
}

uint64_t Saver::getGraphContext(uint64_t graphHandle) const {
  auto entry = m_graphContexts.find(graphHandle);
  return entry == m_graphContexts.end() ? 0 : entry->second;
}

std::string Saver::getHandleName(uint64_t backendHandle) const {
  auto entry = backendNames.find(backendHandle);
  return entry == backendNames.end() ? std::string() : entry->second;
}

Ume_ErrorHandle_t Saver::freeContext(uint64_t contextHandle, uint64_t profileHandle) {
  auto context = m_contexts.lookup(contextHandle);
  if (!context) {
    saverLog(UME_LOG_LEVEL_ERROR, "No context associated with the provided handle.");
    return UME_CONTEXT_ERROR_INVALID_HANDLE;
  }
  // The free is recorded before the context is erased. A failed erase returns MEM_ALLOC in place
  // of the record's status and leaves the graph mappings as they are.
  const Ume_ErrorHandle_t status = recordContextFree(*this, *context, profileHandle);
  if (!m_contexts.erase(contextHandle)) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not deallocate the context.");
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // Drops every graph mapped to the freed context, so getGraph and getGraphContext answer null and
  // 0 for those graphs afterwards.
  for (auto it = m_graphContexts.begin(); it != m_graphContexts.end();) {
    it = it->second == contextHandle ? m_graphContexts.erase(it) : std::next(it);
  }
  return status;
}

Ume_ErrorHandle_t Saver::freeProfile(uint64_t profileHandle) {
  auto profile = m_profiles.lookup(profileHandle);
  if (!profile) {
    saverLog(UME_LOG_LEVEL_ERROR, "No profile associated with the provided handle.");
    return UME_PROFILE_ERROR_INVALID_HANDLE;
  }
  const Ume_ErrorHandle_t status = recordProfileFree(*this, *profile);
  if (!m_profiles.erase(profileHandle)) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not deallocate the profile.");
    return UME_COMMON_ERROR_MEM_ALLOC;
  }
  return status;
}

}  // namespace ume::saver
