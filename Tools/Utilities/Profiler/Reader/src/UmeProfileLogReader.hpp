// The reader base shared by both plug-ins: loads and verifies a profiling
// log, decodes its messages into per-step statistics and event trees, and
// writes the console statistics and CSV pieces the plug-ins assemble.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DecodeBudget.hpp"
#include "FlatBufferReaderUtil.hpp"
#include "IUmeProfileLogReader.hpp"
#include "ProfileEvent.hpp"

namespace ume::profiling {

// The readers' build identifier: "v<version>.<12-digit build time>_<build number>".
const char* readerBuildId();

class UmeProfileLogReader : public IUmeProfileLogReader<VisibilityLevel> {
public:
  UmeProfileLogReader(const std::string& logPath, VisibilityLevel level);

  // Interface operations, in their fixed order. The host calls them across
  // the plug-in's boundary: each runs at it, so a failed allocation answers
  // false (an empty header) instead of unwinding into the host.
  bool writeOutput(const std::string& outputPath) final;
  ~UmeProfileLogReader() override;
  std::string getHeaderDetails() final;
  bool readNextMessage() final;

  // Reads, verifies and decodes the whole log; true when the file was read
  // to its end and every chunk verified. Runs at the boundary too.
  virtual bool loadLogFile(bool writeObjectPayloads);
  virtual bool reservedCheck();
  virtual void printEvents(std::ostream& out, ProfileEventList events, uint64_t depth);
  virtual void writeEventsCsv(std::ostream& out, ProfileEventList events, uint64_t timestamp, std::string step,
                              uint64_t depth);

  // Decoded state, read by the writers and by tests.
  struct TimedStep {
    uint64_t timestamp = 0;
    uint64_t duration = 0;
  };
  struct InitEvents {
    ProfileEventList events;
    bool present = false;
  };
  struct OptionalStep {
    ProfileStepRecord record;
    bool present = false;
  };
  // Graphs are listed in name order, so the output is stable.
  using StepsByGraph = std::map<std::string, ProfileStepRecord>;
  using RunsByGraph = std::map<std::string, std::vector<ProfileStepRecord>>;

  int8_t level() const { return m_level; }
  uint64_t initTimestamp() const { return m_initTimestamp; }
  uint64_t initTime() const { return m_initTime; }
  const TimedStep& initStep() const { return m_initStep; }
  const TimedStep& composeGraphs() const { return m_composeGraphs; }
  const InitEvents& initEvents() const { return m_initEvents; }
  const OptionalStep& createFromBinary() const { return m_createFromBinary; }
  const StepsByGraph& finalizeByGraph() const { return m_finalizeByGraph; }
  bool finalizeSeen() const { return m_finalizeSeen; }
  bool finalizeEventsSeen() const { return m_finalizeEventsSeen; }
  const RunsByGraph& executeRunsByGraph() const { return m_executeRunsByGraph; }
  bool hostRoundTrip() const { return m_hostRoundTrip; }
  const StepsByGraph& executeAverageByGraph() const { return m_executeAverageByGraph; }
  bool backendExecuteEventsSeen() const { return m_backendExecuteEventsSeen; }
  const ProfileStepRecord& deInit() const { return m_deInit; }
  bool headerSaved() const { return m_headerSaved; }
  bool writeObjectPayloads() const { return m_writeObjectPayloads; }

protected:
  // The operations' bodies, which may throw. Each plug-in writes its own
  // output.
  virtual bool writeReaderOutput(const std::string& outputPath);
  std::string headerDetails();
  bool loadLog(bool writeObjectPayloads);
  bool decodeNextMessage();

  // Console sections and CSV pieces.
  void printHeader(std::ostream& out);
  void printStatisticsSummary(std::ostream& out);
  void printInitStats(std::ostream& out);
  void printComposeGraphsStats(std::ostream& out);
  void printFinalizeStats(std::ostream& out);
  void printDeInitStats(std::ostream& out);
  void printExecuteStatsAverage(std::ostream& out);
  // Every CSV piece in order: version lines, header line, step rows.
  void writeCsv(std::ostream& out);
  // The whole CSV to a file; false, after the reader's message, when it
  // could not be created or written.
  bool writeCsvFile(const std::string& path);
  void writeCsvVersionLines(std::ostream& out);
  void writeCsvHeaderLine(std::ostream& out);
  void writeInitCsv(std::ostream& out);
  void writeComposeGraphsCsv(std::ostream& out);
  void writeFinalizeCsv(std::ostream& out);
  void writeDeInitCsv(std::ostream& out);
  void writeExecuteCsv(std::ostream& out);
  void writeEventPayloadFile(const ProfileEvent& event);

private:
  bool decodeMessage(const log::ProfileLogMessage& message);
  bool decodeInit(const log::ProfileLogMessage& message, TimedStep& step);
  bool decodeCreateFromBinary(const log::ProfileLogMessage& message);
  bool decodeDeInit(const log::ProfileLogMessage& message);
  bool decodeAccepted(const log::ProfileLogMessage& message);
  bool decodeExecute(const log::ProfileLogMessage& message);
  bool decodeFinalize(const log::ProfileLogMessage& message);
  bool decodeBackendEvents(const log::ProfileLogMessage& message);
  bool passesLevel(const log::ProfileLogMessage& message) const;
  void saveHeaderDetails();
  void finishLoading();

  // The events of a graph message split by identifier (100 init, 300
  // finalize inside backend-event messages, all others the message's own).
  struct Partition {
    ProfileEventList own;
    ProfileEventList init;
    ProfileEventList finalize;
  };
  Partition partition(const log::ProfileLogMessage& message, bool splitFinalize);

  int8_t m_level;
  bool m_endOfMessages = false;
  FlatBufferReaderUtil m_util;
  DecodeBudget m_budget;
  uint64_t m_initTimestamp = 0;
  uint64_t m_initTime = 0;
  TimedStep m_initStep;
  TimedStep m_composeGraphs;
  InitEvents m_initEvents;
  OptionalStep m_createFromBinary;
  StepsByGraph m_finalizeByGraph;
  bool m_finalizeSeen = false;
  bool m_finalizeEventsSeen = false;
  RunsByGraph m_executeRunsByGraph;
  bool m_hostRoundTrip = false;
  StepsByGraph m_executeAverageByGraph;
  bool m_backendExecuteEventsSeen = false;
  ProfileStepRecord m_deInit;
  std::string m_netRunVersion;
  std::string m_backendVersion;
  std::string m_logPath;
  bool m_headerSaved = false;
  bool m_writeObjectPayloads = false;
  uint64_t m_epochTimestamp = 0;
  uint64_t m_steadyTimestamp = 0;
  float m_timeScale = 0.0f;
};

}  // namespace ume::profiling
