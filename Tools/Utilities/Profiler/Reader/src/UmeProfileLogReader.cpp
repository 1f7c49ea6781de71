/*
 * Decodes a chunked profiling log into the reader's per-step state. loadLog verifies each chunk
 * through m_util, grants the decode budget for its bytes and pulls messages until the chunk ends
 * or the budget runs out; decodeMessage dispatches each by method type to a step decoder, which
 * checks the level and builds ProfileEvent trees under the same budget. finishLoading then
 * averages each graph's execute runs and totals the init time, and the public operations only run
 * their bodies through runAtBoundary.
 */
#include "UmeProfileLogReader.hpp"

#include <cstring>
#include <ctime>
#include <sstream>

#include "ChunkFile.hpp"
#include "DecodeBudget.hpp"
#include "EventAveraging.hpp"
#include "ReaderLog.hpp"
#include "common/EntryBoundary.hpp"

#ifndef UME_READER_BUILD_ID
#define UME_READER_BUILD_ID "v1.0.0.000000000000_0"
#endif

namespace ume::profiling {
namespace {

using log::ProfileLogEvent;
using log::ProfileLogMessage;
using log::ProfileLogMethodType;

// value_kind of a log event: which field holds the value.
// The little-endian size word in front of every chunk.
constexpr uint64_t kChunkSizeBytes = 4;

// UINT64 has no case of its own in buildEvent: it and any unknown kind fall to the default branch
// and read uint64_value.
enum ValueKind : int32_t {
  VALUE_KIND_INT64 = 1,
  VALUE_KIND_UINT64 = 2,
  VALUE_KIND_FLOAT32 = 3,
  VALUE_KIND_BYTES = 4,
  VALUE_KIND_FLOAT64 = 5,
};

using LogEvents = flatbuffers::Vector<flatbuffers::Offset<ProfileLogEvent>>;

// Declared ahead because buildEvent and buildEvents call each other for nested events.
ProfileEventList buildEvents(const LogEvents* events, DecodeBudget& budget);

template <typename T>
uint64_t sizeOf(const T* stored) {
  return stored != nullptr ? stored->size() : 0;
}

// An event is paid for before anything of it is copied, its nested events
// included, so a log that would expand stops at its budget.
ProfileEvent buildEvent(const ProfileLogEvent& source, DecodeBudget& budget) {
  ProfileEvent event;
  // The charge sums the name, file-name and byte-value sizes; when refused, a default event is
  // returned and still appended by buildEvents.
  if (!budget.charge(sizeOf(source.name()) + sizeOf(source.file_name()) + sizeOf(source.bytes_value()))) return event;
  // Nested events are built before the value, charging the same budget depth first.
  event.subEvents = buildEvents(source.nested_events(), budget);
  switch (source.value_kind()) {
    case VALUE_KIND_INT64:
      event.dataType = UME_DATATYPE_INT_64;
      event.value = static_cast<uint64_t>(source.int64_value());
      break;
    // The float's 32 bits sit in the low half of value, the high half zero.
    case VALUE_KIND_FLOAT32: {
      const float f = source.float_value();
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      event.dataType = UME_DATATYPE_FLOAT_32;
      event.value = bits;
      break;
    }
    // Byte payloads leave value at zero and copy the bytes, which were already charged above.
    case VALUE_KIND_BYTES:
      event.dataType = UME_DATATYPE_UNDEFINED;
      if (const auto* bytes = source.bytes_value()) event.bytes.assign(bytes->begin(), bytes->end());
      break;
    case VALUE_KIND_FLOAT64: {
      const double d = source.double_value();
      std::memcpy(&event.value, &d, sizeof d);
      event.dataType = UME_DATATYPE_FLOAT_64;
      break;
    }
    default:
      event.dataType = UME_DATATYPE_UINT_64;
      event.value = source.uint64_value();
      break;
  }
  // A missing name becomes the text "null", while a missing file name stays empty so no payload is
  // written for it.
  event.name = source.name() != nullptr ? source.name()->str() : "null";
  if (source.file_name() != nullptr) event.fileName = source.file_name()->str();
  event.identifier = source.identifier();
  event.unit = source.unit();
  event.extra = source.extra();
  // Each decoded event counts as one run; merging raises count.
  event.count = 1;
  return event;
}

ProfileEventList buildEvents(const LogEvents* events, DecodeBudget& budget) {
  ProfileEventList list;
  if (events == nullptr) return list;
  for (const ProfileLogEvent* event : *events) {
    // Stops before the next event once the budget is spent, leaving the rest undecoded.
    if (budget.exhausted()) break;
    list.push_back(buildEvent(*event, budget));
  }
  return list;
}

uint64_t durationOf(const ProfileLogMessage& message) {
  const auto* timing = message.timing();
  // A missing timing table or one that does not move forward counts as zero; start 10 and end 25
  // give 15.
  if (timing == nullptr || timing->start() >= timing->end()) return 0;
  return timing->end() - timing->start();
}

uint64_t timestampOf(const ProfileLogMessage& message) {
  return message.timestamp() != nullptr ? message.timestamp()->time() : 0;
}

}  // namespace

const char* readerBuildId() { return UME_READER_BUILD_ID; }

UmeProfileLogReader::UmeProfileLogReader(const std::string& logPath, VisibilityLevel level)
    : m_level(static_cast<int8_t>(level)), m_logPath(logPath) {}

UmeProfileLogReader::~UmeProfileLogReader() = default;

bool UmeProfileLogReader::reservedCheck() { return true; }

namespace {

// Supplies the empty header that getHeaderDetails answers when its body fails at the boundary.
struct EmptyHeader {
  static std::string memory() noexcept { return {}; }
  static std::string other() noexcept { return {}; }
};

}  // namespace

// Each interface operation only runs its protected body through runAtBoundary, so nothing thrown
// inside reaches the host.
bool UmeProfileLogReader::writeOutput(const std::string& outputPath) {
  return runAtBoundary([&] { return writeReaderOutput(outputPath); });
}

std::string UmeProfileLogReader::getHeaderDetails() {
  return runAtBoundary<EmptyHeader>([&] { return headerDetails(); });
}

bool UmeProfileLogReader::readNextMessage() {
  return runAtBoundary([&] { return decodeNextMessage(); });
}

bool UmeProfileLogReader::loadLogFile(bool writeObjectPayloads) {
  return runAtBoundary([&] { return loadLog(writeObjectPayloads); });
}

bool UmeProfileLogReader::loadLog(bool writeObjectPayloads) {
  // A file that cannot be read, as one that cannot be opened: its end was never reached.
  auto unreadable = [this] {
    readerLog(kReaderLogError, "Invalid or nonexistent file: %s", m_logPath.c_str());
    return false;
  };
  ChunkFile file;
  if (!file.open(m_logPath.c_str())) return unreadable();
  // The budget starts afresh for every load and is granted per chunk, so its limit grows with the
  // bytes read so far.
  m_budget.reset();
  for (;;) {
    std::shared_ptr<std::vector<uint8_t>> chunk;
    const ChunkStatus status = file.next(chunk, FlatBufferReaderUtil::kMaxChunkSize);
    if (status == ChunkStatus::EndOfFile) break;
    if (status == ChunkStatus::ReadError) return unreadable();
    if (status == ChunkStatus::Corrupt) {
      readerLog(kReaderLogError, "Corrupted flatbuffer binary stream");
      return false;
    }
    // A chunk that fails verification stops the load, with no message of this function's own.
    if (!m_util.verifyBuffer(chunk)) return false;
    // A 1000-byte chunk grants 1004 bytes read, its size word included.
    m_budget.grant(kChunkSizeBytes + chunk->size());
    // The header is taken from the first verified chunk only.
    if (!m_headerSaved) saveHeaderDetails();
    // Cleared per chunk because decodeNextMessage sets it when the chunk runs out; the messages'
    // own results are ignored here.
    m_endOfMessages = false;
    while (!m_endOfMessages && !m_budget.exhausted()) decodeNextMessage();
    m_util.releaseChunk();
    if (m_budget.exhausted()) {
      readerLog(kReaderLogError,
                "Profiling log refused: its events would decode to more than %llu times the %llu bytes read; "
                "they share strings, payloads or sub-tables",
                static_cast<unsigned long long>(DecodeBudget::kBytesPerByteRead),
                static_cast<unsigned long long>(m_budget.bytesRead()));
      return false;
    }
  }
  file.close();
  // Recorded only after a full load, so a failed load leaves payload writing as it was.
  m_writeObjectPayloads = writeObjectPayloads;
  finishLoading();
  return true;
}

void UmeProfileLogReader::finishLoading() {
  // Every graph's execute runs are merged into one averaged record by postProcessEvents.
  for (const auto& [graph, runs] : m_executeRunsByGraph) m_executeAverageByGraph[graph] = postProcessEvents(runs);
  // With a finalize message, init time spans init, composition and every graph's finalize: 100 +
  // 20 + 30 + 50 us gives 200.
  if (m_finalizeSeen) {
    m_initTimestamp = m_initStep.timestamp;
    m_initTime = m_initStep.duration + m_composeGraphs.duration;
    for (const auto& entry : m_finalizeByGraph) m_initTime += entry.second.duration;
  }
  // Otherwise, or when all those durations were zero, the create-from-binary step stands in for
  // init.
  if (m_initTime == 0 && m_createFromBinary.present) {
    m_initTimestamp = m_createFromBinary.record.timestamp;
    m_initTime = m_createFromBinary.record.duration;
  }
}

bool UmeProfileLogReader::decodeNextMessage() {
  // Returns false at the chunk's end, setting m_endOfMessages so loadLog's loop moves on.
  if (const ProfileLogMessage* message = m_util.getNextMessage()) return decodeMessage(*message);
  m_endOfMessages = true;
  readerLog(kReaderLogDetail, "profiling::UmeProfileLogReader reached EOF!");
  return false;
}

bool UmeProfileLogReader::decodeMessage(const ProfileLogMessage& message) {
  if (!m_budget.charge(sizeOf(message.graph_name()))) return false;
  switch (message.method_type()) {
    case ProfileLogMethodType::EXECUTE: return decodeExecute(message);
    case ProfileLogMethodType::FINALIZE: return decodeFinalize(message);
    case ProfileLogMethodType::EXECUTE_HOST_ROUND_TRIP:
      m_hostRoundTrip = true;  // even when the message itself is skipped
      return decodeExecute(message);
    case ProfileLogMethodType::CREATE_FROM_BINARY: return decodeCreateFromBinary(message);
    case ProfileLogMethodType::DEINIT: return decodeDeInit(message);
    case ProfileLogMethodType::INIT: return decodeInit(message, m_initStep);
    case ProfileLogMethodType::COMPOSE_GRAPHS: return decodeInit(message, m_composeGraphs);
    case ProfileLogMethodType::EXECUTE_OVERALL:
    case ProfileLogMethodType::LIB_LOAD: return decodeAccepted(message);
    case ProfileLogMethodType::EXECUTE_BACKEND_EVENTS: return decodeBackendEvents(message);
    default: readerLog(kReaderLogError, "Unknown method type."); return false;
  }
}

// A message passes only when its level is strictly below the reader's: at reader level 2, levels 0
// and 1 pass.
bool UmeProfileLogReader::passesLevel(const ProfileLogMessage& message) const { return message.level() < m_level; }

// The step's time is kept even when the message is too detailed to decode.
bool UmeProfileLogReader::decodeInit(const ProfileLogMessage& message, TimedStep& step) {
  step.timestamp = timestampOf(message);
  if (!passesLevel(message)) return false;
  step.duration = durationOf(message);
  return true;
}

bool UmeProfileLogReader::decodeCreateFromBinary(const ProfileLogMessage& message) {
  if (!passesLevel(message)) return false;
  m_createFromBinary.record = {durationOf(message), timestampOf(message), buildEvents(message.events(), m_budget)};
  m_createFromBinary.present = true;
  return true;
}

bool UmeProfileLogReader::decodeDeInit(const ProfileLogMessage& message) {
  if (!passesLevel(message)) return false;
  m_deInit = {durationOf(message), timestampOf(message), buildEvents(message.events(), m_budget)};
  return true;
}

// Totals and library loads are accepted, but no output reports them.
bool UmeProfileLogReader::decodeAccepted(const ProfileLogMessage& message) { return passesLevel(message); }

UmeProfileLogReader::Partition UmeProfileLogReader::partition(const ProfileLogMessage& message, bool splitFinalize) {
  Partition parts;
  for (ProfileEvent& event : buildEvents(message.events(), m_budget)) {
    if (event.identifier == EVENT_BACKEND_INIT) {
      m_initEvents.present = true;
      parts.init.push_back(std::move(event));
    } else if (splitFinalize && event.identifier == EVENT_BACKEND_FINALIZE) {
      m_finalizeEventsSeen = true;
      parts.finalize.push_back(std::move(event));
    } else {
      parts.own.push_back(std::move(event));
    }
  }
  // Once any message has carried init events, the stored list becomes this message's init events,
  // empty ones included.
  if (m_initEvents.present) m_initEvents.events = parts.init;
  return parts;
}

bool UmeProfileLogReader::decodeExecute(const ProfileLogMessage& message) {
  // Execute messages without a graph name are skipped.
  if (!passesLevel(message) || message.graph_name() == nullptr) return false;
  // Finalize identifiers are not split here, so they stay among the run's own events.
  Partition parts = partition(message, false);
  m_executeRunsByGraph[message.graph_name()->str()].push_back(
      {durationOf(message), timestampOf(message), std::move(parts.own)});
  return true;
}

bool UmeProfileLogReader::decodeFinalize(const ProfileLogMessage& message) {
  if (!passesLevel(message) || message.graph_name() == nullptr) return false;
  m_finalizeSeen = true;
  Partition parts = partition(message, false);
  // The step is kept only once finalize events were seen, here or in earlier backend-event
  // messages; a later message for the same graph replaces it.
  if (!parts.own.empty()) m_finalizeEventsSeen = true;
  if (m_finalizeEventsSeen) {
    m_finalizeByGraph[message.graph_name()->str()] = {durationOf(message), timestampOf(message), std::move(parts.own)};
  }
  return true;
}

bool UmeProfileLogReader::decodeBackendEvents(const ProfileLogMessage& message) {
  if (!passesLevel(message) || message.graph_name() == nullptr) return false;
  const std::string graph = message.graph_name()->str();
  // Here identifier 300 is split off, which also marks finalize events as seen.
  Partition parts = partition(message, true);
  // Backend-event finalize lists replace the graph's finalize record, with duration and timestamp
  // zero.
  if (m_finalizeEventsSeen) m_finalizeByGraph[graph] = {0, 0, std::move(parts.finalize)};
  // The remaining events become an extra zero-duration execute run, merged with the graph's timed
  // runs.
  m_executeRunsByGraph[graph].push_back({0, 0, std::move(parts.own)});
  m_backendExecuteEventsSeen = true;
  return true;
}

void UmeProfileLogReader::saveHeaderDetails() {
  if (m_headerSaved) {
    readerLog(kReaderLogDetail, "Header details have been saved already.");
    return;
  }
  const log::ProfileLogHeader* header = m_util.getHeader();
  if (header == nullptr) {
    readerLog(kReaderLogDetail, "hdr is nullptr");
    return;
  }
  m_epochTimestamp = header->epoch_timestamp();
  m_steadyTimestamp = header->steady_timestamp();
  m_timeScale = header->time_scale();
  if (header->netrun_version() != nullptr) m_netRunVersion = header->netrun_version()->str();
  if (header->backend_version() != nullptr) m_backendVersion = header->backend_version()->str();
  m_headerSaved = true;
}

std::string UmeProfileLogReader::headerDetails() {
  if (!m_headerSaved) {
    readerLog(kReaderLogDetail, "Header details unavailable.");
    return {};
  }
  std::ostringstream text;
  text.exceptions(std::ios::badbit);  // text that cannot grow fails the call, not cut short
  // The epoch timestamp is taken as microseconds: 1,500,000,000,000,000 becomes 1,500,000,000
  // seconds.
  const std::time_t seconds = static_cast<std::time_t>(m_epochTimestamp / 1000000);
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    // asctime's form, "Www Mmm dd hh:mm:ss yyyy\n", in its 26-character buffer.
    char created[26];
    // A date that does not fit the 26 bytes, as a five-digit year would not, empties the whole
    // header.
    if (std::strftime(created, sizeof created, "%a %b %e %H:%M:%S %Y\n", &local) == 0) return {};
    text << "Log File Created: " << created;
  }
  text << "Time Scale: " << m_timeScale << "\n";
  text << "Epoch Timestamp: " << m_epochTimestamp << " Steady Clock Timestamp: " << m_steadyTimestamp << "\n";
  text << "Generated using: \n";
  text << "ume-profile-viewer " << readerBuildId() << "\n";
  if (!m_netRunVersion.empty()) text << "ume-net-run        " << m_netRunVersion << "\n";
  if (!m_backendVersion.empty()) text << "Backend            " << m_backendVersion << "\n";
  return text.str();
}

}  // namespace ume::profiling
