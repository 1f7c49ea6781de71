// All state of the saver backend: the output files, the configuration, the
// recorded objects and the names they are declared under.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Tools/Saver/OutputFiles.hpp"
#include "Tools/Saver/SaverObjects.hpp"
#include "Tools/Saver/SaverPlatform.hpp"
#include "Tools/Saver/UmeSaver.h"
#include "api/UmeCommon.h"
#include "common/HandleRegistry.hpp"

namespace ume::saver {

inline constexpr const char* kDefaultOutputDirectory = "./saver_output/";
inline constexpr const char* kDefaultModelFileName = "saver_output.c";
inline constexpr const char* kDefaultDataFileName = "params.bin";

class Saver {
public:
  // The process-wide saver behind the interface table; built on first use.
  static Saver& getInstance();
  // Every entry and UmeSaver_initialize hold this while they run, so calls
  // from several threads are recorded one after the other.
  static std::mutex& entryMutex();

  Saver();
  ~Saver();
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  // True when both files are open; opens them (header included) first time.
  bool ensureOpen();
  // The body of UmeSaver_initialize.
  Ume_ErrorHandle_t applyConfig(const UmeSaver_Config_t** list);

  uint32_t getBackendId() const { return m_backendId; }
  bool filesOpened() const { return m_filesOpened; }
  bool writeModelText(const std::string& text);
  bool writeData(const void* bytes, size_t elementSize, size_t count);
  DataFileWriter& dataFile() { return m_dataFile; }
  const std::string& outputDirectory() const { return m_outputDirectory; }
  const std::string& modelFileName() const { return m_modelFileName; }
  const std::string& dataFileName() const { return m_dataFileName; }

  // Names of the replay program. Every name handed out is declared in the
  // current model file's set; counters skip a name that is taken or that a
  // taken name derives from (base_N_...).
  std::string makeVariableName(const std::string& base);
  // A name the program wants as it stands (a graph's, an execute's
  // tensors'): that name when neither it nor a name derived from it is
  // taken, else the first free one of name_1, name_2, ... An application's
  // names may fall on generated ones; the call is recorded all the same.
  std::string makeUniqueName(const std::string& wanted);
  bool isDeclared(const std::string& name) const { return m_declared.count(name) != 0; }
  // Handed out or declared by a written block.
  bool isTaken(const std::string& name) const { return m_declared.count(name) != 0 || m_emitted.count(name) != 0; }
  bool isTakenOrDerived(const std::string& name) const;
  void declare(const std::string& name);
  void undeclare(const std::string& name) noexcept { m_declared.erase(name); }

  // An entry is all or nothing: the names and counters it used while it
  // was open are given back when it answers with a failure (or throws)
  // before any of its blocks reached the model file, so a retry records
  // what a run without the failure would have. Outside an entry (a
  // recorder called on its own) nothing is noted.
  void openEntry() noexcept;
  // The entry's names stay: it answered success or wrote a block.
  void keepEntry() noexcept;
  void revertEntry() noexcept;
  // A block of the open entry reached the model file.
  void noteBlockWritten() noexcept { m_entryWroteBlock = true; }
  bool entryWroteBlock() const noexcept { return m_entryWroteBlock; }

  // Identifiers that blocks written to the current model file declare. A
  // block that would declare one again is refused (the program would not
  // compile); returns the first clash, or null.
  const std::string* findEmitted(const std::vector<std::string>& names) const;
  // Adds them all or none.
  void addEmitted(const std::vector<std::string>& names);
  void removeEmitted(const std::vector<std::string>& names) noexcept;

  uint64_t createContext();
  uint64_t createDevice();
  uint64_t createProfile();
  std::shared_ptr<SaverContext> getContext(uint64_t handle) const { return m_contexts.lookup(handle); }
  std::shared_ptr<SaverDevice> getDevice(uint64_t handle) const { return m_devices.lookup(handle); }
  std::shared_ptr<SaverProfile> getProfile(uint64_t handle) const { return m_profiles.lookup(handle); }
  std::shared_ptr<SaverGraph> getGraph(uint64_t graphHandle) const;
  uint64_t getGraphContext(uint64_t graphHandle) const;
  void setGraphContext(uint64_t graphHandle, uint64_t contextHandle) { m_graphContexts[graphHandle] = contextHandle; }
  std::string getHandleName(uint64_t backendHandle) const;
  void forgetGraphContext(uint64_t graphHandle) noexcept { m_graphContexts.erase(graphHandle); }
  // Take back an object whose creation failed before its handle was handed
  // out.
  void forgetContext(uint64_t handle) noexcept { m_contexts.erase(handle); }
  void forgetProfile(uint64_t handle) noexcept { m_profiles.erase(handle); }
  void forgetDevice(uint64_t handle) noexcept { m_devices.erase(handle); }
  Ume_ErrorHandle_t freeContext(uint64_t contextHandle, uint64_t profileHandle);
  Ume_ErrorHandle_t freeProfile(uint64_t profileHandle);

  // How the time stamp's seconds become a date; replaceable so that a test
  // can make the conversions fail.
  pal::TimeConversion localTimeConversion = pal::localTime;
  pal::TimeConversion utcTimeConversion = pal::utcTime;

  // Backend handles: small counters handed out by the backendCreate record.
  uint64_t nextBackendHandle = 1;
  std::map<uint64_t, std::string> backendNames;

private:
  void resetDeclaredNames();
  Ume_ErrorHandle_t switchFiles(bool headerGiven, bool headerValue, bool footerGiven, bool footerValue);
  void noteSwitchFailure(const char* step);

  // One name or counter an open entry changed, to give back on revert.
  struct NameChange {
    enum class Kind { Declared, Counter } kind;
    std::string name;
    bool existed = false;
    uint32_t oldCount = 0;
  };
  // Called before the change it describes, so a throw leaves nothing
  // unnoted.
  void noteChange(NameChange change);

  bool m_filesOpened = false;
  HandleRegistry<SaverContext> m_contexts;
  HandleRegistry<SaverProfile> m_profiles;
  HandleRegistry<SaverDevice> m_devices;
  std::map<uint64_t, uint64_t> m_graphContexts;
  std::map<std::string, uint32_t> m_nameCounters;
  std::set<std::string> m_declared;
  std::set<std::string> m_emitted;
  bool m_entryOpen = false;
  bool m_entryWroteBlock = false;
  std::vector<NameChange> m_entryChanges;
  std::string m_outputDirectory = kDefaultOutputDirectory;
  std::string m_modelFileName = kDefaultModelFileName;
  std::string m_dataFileName = kDefaultDataFileName;
  // The data file is declared after the model file, so it is closed first
  // and the model file's footer is the last thing written.
  ModelFileWriter m_modelFile{kDefaultOutputDirectory, kDefaultModelFileName};
  DataFileWriter m_dataFile{kDefaultOutputDirectory, kDefaultDataFileName};
  uint32_t m_backendId = 0;
  // The step at which the last file switch failed; reported once, with the
  // first recording that then fails to write.
  std::string m_switchFailure;
  bool m_switchFailureReported = false;
};

}  // namespace ume::saver
