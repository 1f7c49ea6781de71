/*
 * Serializes profiling messages into FlatBuffers chunks and writes them to a file. buildLogChunk
 * builds one ProfileLog buffer through writeMessage and writeEvent, optionally with a header, then
 * prefixes its size. ProfileLogWriter opens an OutputFileWriter, appends chunks and commits on
 * close. Each file result is turned into a boolean plus errno.
 */
#include "ProfileLogWriter.hpp"

#include <cerrno>
#include <chrono>

#include "ProfileLog_generated.h"

namespace ume::profiling {
namespace {

namespace fb = flatbuffers;

// Serializes an event and, recursively, its nested events. FlatBuffers forbids creating strings or
// vectors while a table is being built, so every child offset, string and vector is created before
// ProfileLogEventBuilder starts.
fb::Offset<log::ProfileLogEvent> writeEvent(fb::FlatBufferBuilder& builder, const LogEvent& event) {
  std::vector<fb::Offset<log::ProfileLogEvent>> nested;
  nested.reserve(event.nested.size());
  for (const LogEvent& sub : event.nested) nested.push_back(writeEvent(builder, sub));
  const auto name = builder.CreateString(event.name);
  // A zero offset marks an absent field; the matching add call is skipped below, so that field is
  // left out of the table.
  const auto nestedVector = nested.empty() ? 0 : builder.CreateVector(nested);
  const auto bytes = event.kind == LogValueKind::BYTES ? builder.CreateVector(event.bytes) : 0;
  const auto fileName = event.fileName.empty() ? 0 : builder.CreateString(event.fileName);

  log::ProfileLogEventBuilder out(builder);
  out.add_name(name);
  out.add_identifier(event.identifier);
  out.add_unit(event.unit);
  out.add_value_kind(static_cast<int32_t>(event.kind));
  // Only the field named by value_kind is written, so a reader must choose the field from that
  // kind.
  switch (event.kind) {
    case LogValueKind::INT64: out.add_int64_value(event.int64Value); break;
    case LogValueKind::FLOAT32: out.add_float_value(event.floatValue); break;
    case LogValueKind::FLOAT64: out.add_double_value(event.doubleValue); break;
    case LogValueKind::BYTES: out.add_bytes_value(bytes); break;
    default: out.add_uint64_value(event.uint64Value); break;  // UINT64, and kinds a reader reads as it
  }
  if (!nested.empty()) out.add_nested_events(nestedVector);
  if (!event.fileName.empty()) out.add_file_name(fileName);
  out.add_extra(event.extra);
  return out.Finish();
}

// Events are written first for the same reason as in writeEvent. The timestamp's second field is
// always written as 0.
fb::Offset<log::ProfileLogMessage> writeMessage(fb::FlatBufferBuilder& builder, const LogMessage& message) {
  std::vector<fb::Offset<log::ProfileLogEvent>> events;
  events.reserve(message.events.size());
  for (const LogEvent& event : message.events) events.push_back(writeEvent(builder, event));
  const auto eventVector = builder.CreateVector(events);
  const auto graphName = message.graphName ? builder.CreateString(*message.graphName) : 0;
  const auto timestamp = log::CreateProfileLogTimestamp(builder, message.time, 0);
  const auto timing = log::CreateProfileLogTiming(builder, message.start, message.end);

  log::ProfileLogMessageBuilder out(builder);
  out.add_timestamp(timestamp);
  out.add_method_type(static_cast<log::ProfileLogMethodType>(message.step));
  out.add_timing(timing);
  out.add_level(message.level);
  out.add_events(eventVector);
  if (message.graphName) out.add_graph_name(graphName);
  return out.Finish();
}

}  // namespace

LogEvent LogEvent::unsignedValue(std::string name, int32_t identifier, uint64_t value, int32_t unit) {
  LogEvent event;
  event.name = std::move(name);
  event.identifier = identifier;
  event.uint64Value = value;
  event.unit = unit;
  return event;
}

// Without a header, the header field stays at offset 0 and is left out. The header's version table
// is always 1.0.0.0.
std::vector<uint8_t> buildLogChunk(const LogHeader* header, const std::vector<LogMessage>& messages) {
  fb::FlatBufferBuilder builder;
  fb::Offset<log::ProfileLogHeader> headerOffset = 0;
  if (header != nullptr) {
    headerOffset =
        log::CreateProfileLogHeader(builder, header->timeScale, header->epochMicros, header->steadyMicros,
                                    log::CreateProfileLogVersion(builder, 1, 0, 0, 0),
                                    header->netRunVersion.empty() ? 0 : builder.CreateString(header->netRunVersion),
                                    header->backendVersion.empty() ? 0 : builder.CreateString(header->backendVersion));
  }
  std::vector<fb::Offset<log::ProfileLogMessage>> offsets;
  offsets.reserve(messages.size());
  for (const LogMessage& message : messages) offsets.push_back(writeMessage(builder, message));
  builder.Finish(log::CreateProfileLog(builder, headerOffset, builder.CreateVector(offsets)));

  const uint32_t size = builder.GetSize();
  std::vector<uint8_t> chunk;
  chunk.reserve(sizeof size + size);
  // A 40-byte buffer, for example, gives the prefix 28 00 00 00, followed by the 40 buffer bytes.
  for (int shift = 0; shift < 32; shift += 8) chunk.push_back(static_cast<uint8_t>(size >> shift));  // little-endian
  chunk.insert(chunk.end(), builder.GetBufferPointer(), builder.GetBufferPointer() + size);
  return chunk;
}

uint64_t steadyMicrosNow() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t epochMicrosNow() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

ProfileLogWriter::~ProfileLogWriter() { close(); }

// Maps a file result to true, or to false with errno set to the result's error code, so every
// public method reports failure the same way.
bool ProfileLogWriter::finish(const OutputFileResult& result) {
  if (result.written()) return true;
  errno = result.error;
  return false;
}

bool ProfileLogWriter::open(const std::string& path) {
  // Any log already open is committed first, so reopening does not leave it unfinished.
  close();
  return finish(m_file.open(path));
}

bool ProfileLogWriter::writeChunk(const std::vector<LogMessage>& messages, const LogHeader* header) {
  if (!m_file.isOpen()) {
    errno = EBADF;
    return false;
  }
  const std::vector<uint8_t> chunk = buildLogChunk(header, messages);
  return finish(m_file.write(chunk.data(), chunk.size()));
}

bool ProfileLogWriter::close() {
  // Closing a writer that is not open succeeds, so the destructor and repeated close calls do
  // nothing more.
  if (!m_file.isOpen()) return true;
  return finish(m_file.commit());
}

}  // namespace ume::profiling
