/*
 * Unit tests for UmeProfileLogReader. Each test writes a log of sized FlatBuffers chunks into a
 * scratch directory, loads it with a reader at some visibility level, and checks what was decoded
 * through the reader's accessors: runs by graph, step records, init time and header text. It also
 * checks what was logged, through the ReaderLogCapture base. The fixture's helpers fix the call
 * order: write the bytes, construct the reader, then call loadLogFile and compare its result with
 * the expected outcome. Two file-local builders make hand-made chunks whose tables share children
 * or one payload, which the reader must refuse as expanding far past their size.
 */
#include "UmeProfileLogReader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "UmeProfileLogReaderChrometrace.hpp"
#include "UmeProfileLogReaderMOX.hpp"
#include "support/ReaderTestSupport.hpp"

namespace ume::profiling {
namespace {

using namespace test;
namespace fb = flatbuffers;

// One sized chunk of a DEINIT message holding the given events.
std::vector<uint8_t> deInitChunk(fb::FlatBufferBuilder& builder,
                                 fb::Offset<fb::Vector<fb::Offset<log::ProfileLogEvent>>> events) {
  // The message is always a DEINIT one with a fixed timestamp and timing; only the caller's event
  // vector varies, and it must come from the same builder.
  const auto timestamp = log::CreateProfileLogTimestamp(builder, 1, 0);
  const auto timing = log::CreateProfileLogTiming(builder, 0, 10);
  const auto message =
      log::CreateProfileLogMessage(builder, timestamp, log::ProfileLogMethodType::DEINIT, timing, 0, events);
  // Finish makes a single-message ProfileLog the root. The finished bytes are copied out and
  // passed to sizedChunk, which prefixes the 4-byte size word the expansion test strips off again.
  builder.Finish(log::CreateProfileLog(builder, 0, builder.CreateVector(&message, 1)));
  return sizedChunk({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()});
}

// Event tables that point, level after level, at the same two children:
// a few hundred bytes that name 2^(depth+1) - 2 events.
std::vector<uint8_t> sharedSubTableChunk(int depth) {
  // One shared name string serves every event, so the chunk stays small however many events it
  // names.
  fb::FlatBufferBuilder builder;
  const auto name = builder.CreateString("e");
  fb::Offset<log::ProfileLogEvent> pair[2] = {log::CreateProfileLogEvent(builder, name, 1, 1),
                                              log::CreateProfileLogEvent(builder, name, 2, 2)};
  // Each level stores one vector of the current pair and two new parents that both point at it.
  // Stored tables therefore grow by a constant per level while reachable events double. At depth 2
  // the loop runs once: 2 parents plus 2 × 2 children gives 6 = 2^3 − 2; at depth 1 it never runs
  // and 2 events remain.
  for (int level = 2; level <= depth; ++level) {
    const auto children = builder.CreateVector(pair, 2);
    pair[0] = log::CreateProfileLogEvent(builder, name, 1, 1, 1, children);
    pair[1] = log::CreateProfileLogEvent(builder, name, 2, 2, 1, children);
  }
  return deInitChunk(builder, builder.CreateVector(pair, 2));
}

// Distinct event tables that all carry the same stored payload.
std::vector<uint8_t> sharedPayloadChunk(int events, size_t payloadBytes) {
  fb::FlatBufferBuilder builder;
  // The payload vector is stored once and referenced by every event. The events differ only in the
  // field set to i, so each table is distinct while the bytes they decode to are repeated.
  const std::vector<uint8_t> payload(payloadBytes, 0x5A);
  const auto bytes = builder.CreateVector(payload);
  const auto fileName = builder.CreateString("blob.bin");
  std::vector<fb::Offset<log::ProfileLogEvent>> list;
  for (int i = 0; i < events; ++i) {
    list.push_back(log::CreateProfileLogEvent(builder, 0, i, 0, 5, 0, 4, 0, 0.0f, bytes, fileName));
  }
  return deInitChunk(builder, builder.CreateVector(list));
}

// Tests run against a concrete UmeProfileLogReader, so they can reach decoded state through
// accessors the plug-in interface does not offer.
class UmeProfileLogReaderTest : public ReaderLogCapture {
protected:
  // Writes the chunks as the log file and loads it with a reader of the level.
  std::unique_ptr<UmeProfileLogReader> load(const std::vector<uint8_t>& bytes, bool expectLoaded = true,
                                            VisibilityLevel level = VisibilityLevel::ALL) {
    // The file is rewritten on every call, so tests that call load repeatedly reuse the one path
    // m_log.
    writeBytes(m_log, bytes);
    auto reader = std::make_unique<UmeProfileLogReader>(m_log, level);
    // loadLogFile is called with true in these helpers; a mismatch with expectLoaded is a
    // non-fatal failure, and the reader is returned either way so callers can inspect what was
    // decoded before a refusal.
    EXPECT_EQ(reader->loadLogFile(true), expectLoaded);
    return reader;
  }
  std::unique_ptr<UmeProfileLogReader> loadMessages(const std::vector<LogMessage>& messages,
                                                    VisibilityLevel level = VisibilityLevel::ALL) {
    // A null header makes buildLogChunk emit a chunk without a header table.
    return load(buildLogChunk(nullptr, messages), true, level);
  }

  // m_dir is declared before m_log, so it is constructed first and m_log's initializer can ask it
  // for a path.
  ScratchDir m_dir;
  std::string m_log = m_dir.file("run.log");
};

TEST_F(UmeProfileLogReaderTest, MissingFileIsRefused) {
  UmeProfileLogReader reader(m_dir.file("absent.log"), VisibilityLevel::ALL);
  EXPECT_FALSE(reader.loadLogFile(true));
  // The logged text ends with the exact path passed to the constructor.
  EXPECT_TRUE(logged("Invalid or nonexistent file: " + m_dir.file("absent.log")));
  // After a failed load, writeObjectPayloads also reports failure.
  EXPECT_FALSE(reader.writeObjectPayloads());
}

TEST_F(UmeProfileLogReaderTest, EmptyFileAndPartialSizeWordLoadEmpty) {
  // 0 to 3 bytes cannot hold a 4-byte size word. Each such file loads as an empty log: nothing
  // decoded, no header, and writing payloads succeeds.
  for (size_t bytes = 0; bytes < 4; ++bytes) {
    const auto reader = load(std::vector<uint8_t>(bytes, 0x01));
    EXPECT_TRUE(reader->writeObjectPayloads()) << bytes;
    EXPECT_TRUE(reader->executeRunsByGraph().empty()) << bytes;
    EXPECT_EQ(reader->getHeaderDetails(), "") << bytes;
  }
}

// The announced size is checked against what the file holds and what a
// buffer may be, so nothing past the file is verified and nothing huge is
// allocated; the chunks before the bad one stay decoded.
TEST_F(UmeProfileLogReaderTest, UntrustworthyChunkSizesAreRefused) {
  // One sound chunk first, so each case can check that chunks before the bad tail stay decoded.
  const std::vector<uint8_t> good = buildLogChunk(nullptr, {message(LogStep::EXECUTE, 7, 0, 40, {}, "g")});
  std::vector<uint8_t> truncated = good;
  truncated.resize(good.size() - 3);
  // The size word is little-endian: 5 becomes {5, 0, 0, 0}.
  auto sizeWord = [](uint32_t n) {
    return std::vector<uint8_t>{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  };
  // "size one past the file" announces 5 bytes but only 4 follow. The three large sizes each sit
  // in front of 64 bytes, so only a check against the remaining file length refuses them. The last
  // case has a correct size but contents the verifier rejects.
  const struct {
    const char* label;
    std::vector<uint8_t> tail;
  } cases[] = {
      {"chunk cut short", truncated},
      {"size one past the file", concat({sizeWord(5), {1, 2, 3, 4}})},
      {"size 2^31 - 1", concat({sizeWord(0x7FFFFFFF), std::vector<uint8_t>(64, 0)})},
      {"size 2^31", concat({sizeWord(0x80000000u), std::vector<uint8_t>(64, 0)})},
      {"size 4 GiB - 1", concat({sizeWord(0xFFFFFFFFu), std::vector<uint8_t>(64, 0)})},
      {"garbage of the announced size", sizedChunk(std::vector<uint8_t>(64, 0xAB))},
  };
  for (const auto& c : cases) {
    // Captured lines are cleared per case, so logged() matches only this case's message.
    lines().clear();
    const auto reader = load(concat({good, c.tail}), false);
    EXPECT_TRUE(logged("Corrupted flatbuffer binary stream")) << c.label;
    ASSERT_EQ(reader->executeRunsByGraph().count("g"), 1u) << c.label;
    // A refused load skips the end-of-file work that builds averages, even though runs were
    // decoded.
    EXPECT_TRUE(reader->executeAverageByGraph().empty()) << c.label << ": no end-of-file work";
    EXPECT_FALSE(reader->writeObjectPayloads()) << c.label;
  }
}

// A pipe announces no size: only the buffer limit and the bytes that
// actually arrive bound what is read.
TEST_F(UmeProfileLogReaderTest, ChunkSizesFromAPipe) {
  // A FIFO has no file size to check the size word against, so only the buffer limit and the bytes
  // that arrive can stop a read.
  const std::vector<uint8_t> good = buildLogChunk(nullptr, {message(LogStep::EXECUTE, 7, 0, 40, {}, "g")});
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    bool loads;
  } cases[] = {
      {"whole log", concat({good, good}), true},
      {"size 2^31 - 1", concat({good, {0xFF, 0xFF, 0xFF, 0x7F}, std::vector<uint8_t>(16, 0)}), false},
      {"3 MiB announced, 100 bytes sent", concat({good, {0, 0, 0x30, 0}, std::vector<uint8_t>(100, 0)}), false},
  };
  for (const auto& c : cases) {
    const std::string fifo = m_dir.file("pipe");
    // The FIFO is created fresh per case and removed at the end of the loop, since mkfifo fails on
    // an existing path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread while the reader loads.
    std::thread writer([&] { writeBytes(fifo, c.bytes); });
    UmeProfileLogReader reader(fifo, VisibilityLevel::ALL);
    EXPECT_EQ(reader.loadLogFile(false), c.loads) << c.label;
    writer.join();
    // The whole log yields two runs of "g"; in the refused cases only the sound first chunk was
    // decoded.
    EXPECT_EQ(reader.executeRunsByGraph().at("g").size(), c.loads ? 2u : 1u) << c.label;
    std::remove(fifo.c_str());
  }
}

// A log whose chunks each pass the verifier but whose tables share
// sub-tables, or whose events share one payload, would decode to far more
// than the file holds: both readers refuse it and say why. A log of as many
// events that stores each once loads.
TEST_F(UmeProfileLogReaderTest, LogsThatWouldExpandAreRefused) {
  // At depth 18 the chunk names 2^19 − 2 = 524286 events.
  const std::vector<uint8_t> shared = sharedSubTableChunk(18);
  // chunkBytes excludes the 4-byte size prefix, which is also how the reader's message counts the
  // chunk.
  const size_t chunkBytes = shared.size() - 4;
  {
    // Passing the FlatBuffers verifier is asserted first, so the refusal below can only come from
    // the reader's own sharing check.
    fb::Verifier verifier(shared.data() + 4, chunkBytes);
    ASSERT_TRUE(log::VerifyProfileLogBuffer(verifier)) << "the chunk is sound by the verifier's own limits";
  }
  std::vector<LogEvent> distinct;
  for (int i = 0; i < 4000; ++i) distinct.push_back(event("node_" + std::to_string(i), 404, i));
  const std::vector<uint8_t> payloads = sharedPayloadChunk(100, 4096);
  // The expected text bounds the chunk at chunkBytes / 4 tables, the most a chunk of that size
  // could hold.
  const std::string sharingMessage =
      "Profiling log chunk of " + std::to_string(chunkBytes) + " bytes shares sub-tables: it reaches more than the " +
      std::to_string(chunkBytes / 4) + " tables it can hold and would expand without bound";
  // The budget is 16 times the bytes read; one 4096-byte payload referenced by 100 events decodes
  // to far more.
  const std::string budgetMessage = "Profiling log refused: its events would decode to more than 16 times the " +
                                    std::to_string(payloads.size()) +
                                    " bytes read; they share strings, payloads or sub-tables";
  const struct {
    const char* label;
    std::vector<uint8_t> log;
    std::string message;  // empty: the log loads
  } cases[] = {
      {"six chunks of shared sub-tables, depth 18", concat({shared, shared, shared, shared, shared, shared}),
       sharingMessage},
      {"one payload for a hundred events", payloads, budgetMessage},
      {"4000 distinct events", buildLogChunk(nullptr, {message(LogStep::DEINIT, 1, 0, 5, distinct)}), ""},
  };
  writeBytes(m_log, {});
  // Both derived readers share the base loader, so every case is run through each of them against
  // the same file.
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<UmeProfileLogReader>()>>> readers = {
      {"chrometrace", [&] { return std::make_unique<UmeProfileLogReaderChrometrace>(m_log, VisibilityLevel::ALL); }},
      {"accelerator", [&] { return std::make_unique<UmeProfileLogReaderMOX>(m_log, VisibilityLevel::ALL); }},
  };
  for (const auto& c : cases) {
    writeBytes(m_log, c.log);
    for (const auto& [kind, make] : readers) {
      lines().clear();
      // A new reader per case and kind, so no decoded state carries over.
      const auto reader = make();
      // Loading succeeds exactly when no refusal message is expected.
      EXPECT_EQ(reader->loadLogFile(false), c.message.empty()) << c.label << ", " << kind;
      if (c.message.empty()) {
        EXPECT_EQ(reader->deInit().events.size(), distinct.size()) << c.label << ", " << kind;
      } else {
        // On failure the last captured line is appended to the test output to show what was logged
        // instead.
        EXPECT_TRUE(logged(c.message)) << c.label << ", " << kind << (lines().empty() ? "" : ": " + lines().back());
        // A refused log leaves fewer than 200 decoded events, showing decoding stopped before the
        // expansion.
        EXPECT_TRUE(reader->deInit().events.size() < 200) << c.label << ", " << kind;
      }
    }
  }
}

TEST_F(UmeProfileLogReaderTest, LevelFilterSkipsMessagesAtOrAboveTheReadersLevel) {
  // A message is kept only when its level is below the reader's. By these cases the cut behaves as
  // NONE 0, BASIC 1, DETAILED 2 and ALL 127; negative levels pass every reader.
  const struct {
    int8_t messageLevel;
    VisibilityLevel readerLevel;
    bool kept;
  } cases[] = {
      {0, VisibilityLevel::BASIC, true},     {1, VisibilityLevel::BASIC, false}, {1, VisibilityLevel::DETAILED, true},
      {2, VisibilityLevel::DETAILED, false}, {-5, VisibilityLevel::NONE, true},  {0, VisibilityLevel::NONE, false},
      {126, VisibilityLevel::ALL, true},     {127, VisibilityLevel::ALL, false},
  };
  for (const auto& c : cases) {
    const auto reader = loadMessages({message(LogStep::EXECUTE, 1, 0, 10, {}, "g", c.messageLevel),
                                      message(LogStep::DEINIT, 2, 0, 20, {}, nullptr, c.messageLevel)},
                                     c.readerLevel);
    // The EXECUTE message is checked through the graph map, and the DEINIT one through its
    // duration, which is 0 when skipped.
    EXPECT_EQ(reader->executeRunsByGraph().count("g"), c.kept ? 1u : 0u) << int(c.messageLevel);
    EXPECT_EQ(reader->deInit().duration, c.kept ? 20u : 0u) << int(c.messageLevel);
  }
}

TEST_F(UmeProfileLogReaderTest, SkippedStepsKeepWhatTheyMustKeep) {
  // At BASIC, the level-9 messages are skipped and only the level-0 compose is kept.
  const auto reader =
      loadMessages({message(LogStep::INIT, 111, 0, 5, {}, nullptr, 9), message(LogStep::COMPOSE_GRAPHS, 5, 0, 3),
                    message(LogStep::COMPOSE_GRAPHS, 222, 0, 99, {}, nullptr, 9),
                    message(LogStep::EXECUTE_HOST_ROUND_TRIP, 3, 0, 1, {}, "g", 9)},
                   VisibilityLevel::BASIC);
  // A skipped INIT still records its timestamp, but not its duration.
  EXPECT_EQ(reader->initStep().timestamp, 111u) << "INIT time is taken before the filter";
  EXPECT_EQ(reader->initStep().duration, 0u);
  // The skipped second compose overwrites the timestamp with 222 but leaves the kept message's
  // duration of 3.
  EXPECT_EQ(reader->composeGraphs().timestamp, 222u);
  EXPECT_EQ(reader->composeGraphs().duration, 3u) << "a skipped compose keeps the earlier duration";
  EXPECT_TRUE(reader->hostRoundTrip()) << "method 3 sets the flag even when skipped";
  EXPECT_TRUE(reader->executeRunsByGraph().empty());
}

TEST_F(UmeProfileLogReaderTest, MessagesThatAreDropped) {
  // Step values 11 and 0 are outside the known steps. Each is dropped with a log line; EXECUTE,
  // FINALIZE and backend-event messages without a graph name are dropped too.
  LogMessage unknown = message(LogStep::INIT, 1, 0, 1);
  unknown.step = static_cast<LogStep>(11);
  LogMessage zero = unknown;
  zero.step = static_cast<LogStep>(0);
  const auto reader = loadMessages(
      {unknown, zero, message(LogStep::EXECUTE, 1, 0, 4), message(LogStep::FINALIZE, 1, 0, 4, {event("x", 1, 1)}),
       message(LogStep::EXECUTE_BACKEND_EVENTS, 1, 0, 4), message(LogStep::EXECUTE, 2, 0, 6, {}, "kept")});
  EXPECT_TRUE(logged("Unknown method type."));
  EXPECT_FALSE(reader->finalizeSeen()) << "a finalize without graph name is dropped";
  EXPECT_FALSE(reader->backendExecuteEventsSeen());
  ASSERT_EQ(reader->executeRunsByGraph().size(), 1u);
  // Only the named run survives, at index 0 with its duration 6.
  EXPECT_EQ(reader->executeRunsByGraph().at("kept").at(0).duration, 6u);
}

TEST_F(UmeProfileLogReaderTest, DurationIsEndMinusStartOnlyWhenStartIsEarlier) {
  // start < end gives end − start: 10 → 25 is 15. Equal ends and a reversed pair both give 0
  // rather than wrapping round the unsigned range.
  const auto reader =
      loadMessages({message(LogStep::EXECUTE, 1, 10, 25, {}, "g"), message(LogStep::EXECUTE, 2, 30, 30, {}, "g"),
                    message(LogStep::EXECUTE, 3, 50, 40, {}, "g")});
  const auto& runs = reader->executeRunsByGraph().at("g");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].duration, 15u);
  EXPECT_EQ(runs[1].duration, 0u);
  EXPECT_EQ(runs[2].duration, 0u);
  // A run's timestamp is the message's own timestamp, not its start.
  EXPECT_EQ(runs[2].timestamp, 3u);
}

TEST_F(UmeProfileLogReaderTest, EventsAreBuiltByValueKind) {
  LogEvent i64 = event("i", 1, 0);
  i64.kind = LogValueKind::INT64;
  i64.int64Value = -7;
  LogEvent f32 = event("f", 1, 0);
  f32.kind = LogValueKind::FLOAT32;
  f32.floatValue = 1.5f;
  LogEvent f64 = event("d", 1, 0);
  f64.kind = LogValueKind::FLOAT64;
  f64.doubleValue = -2.25;
  LogEvent bytes = event("b", 1, 0, {}, 5);
  bytes.kind = LogValueKind::BYTES;
  bytes.bytes = {1, 2, 3};
  bytes.fileName = "dump.bin";
  LogEvent odd = event("u", 1, 42);
  odd.kind = static_cast<LogValueKind>(7);
  // A nested child checks that sub-events are decoded recursively, and extra is set to check it is
  // copied.
  LogEvent unnamed = event("", 1, 9, {event("child", 2, 3)});
  unnamed.extra = 77;

  const auto reader = loadMessages({message(LogStep::DEINIT, 1, 0, 1, {i64, f32, f64, bytes, odd, unnamed})});
  const ProfileEventList& events = reader->deInit().events;
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].dataType, UME_DATATYPE_INT_64);
  EXPECT_EQ(static_cast<int64_t>(events[0].value), -7);
  EXPECT_EQ(events[1].dataType, UME_DATATYPE_FLOAT_32);
  // Floats are stored as their bit pattern in value's low word; 0x3FC00000 is the pattern of the
  // 1.5f set above.
  EXPECT_EQ(events[1].value, 0x3FC00000u);
  EXPECT_EQ(events[2].dataType, UME_DATATYPE_FLOAT_64);
  double d;
  // A double's bits fill all of value, so memcpy reads them back without violating aliasing.
  std::memcpy(&d, &events[2].value, sizeof d);
  EXPECT_EQ(d, -2.25);
  // BYTES events carry their data in bytes and fileName, with an undefined data type and a zero
  // value.
  EXPECT_EQ(events[3].dataType, UME_DATATYPE_UNDEFINED);
  EXPECT_EQ(events[3].value, 0u);
  EXPECT_EQ(events[3].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(events[3].fileName, "dump.bin");
  EXPECT_EQ(events[3].unit, 5);
  // An out-of-range kind falls back to reading the uint64 field, which holds the 42 given to
  // event().
  EXPECT_EQ(events[4].dataType, UME_DATATYPE_UINT_64) << "value_kind 7 reads the uint64 field";
  EXPECT_EQ(events[4].value, 42u);
  EXPECT_EQ(events[5].name, "") << "an empty name is a name";
  EXPECT_EQ(events[5].extra, 77u);
  ASSERT_EQ(events[5].subEvents.size(), 1u);
  EXPECT_EQ(events[5].subEvents[0].name, "child");
  EXPECT_EQ(events[5].subEvents[0].count, 1u);
}

TEST_F(UmeProfileLogReaderTest, AbsentEventNameReadsNull) {
  // The writer always writes a name; build an event without one directly.
  flatbuffers::FlatBufferBuilder builder;
  log::ProfileLogEventBuilder eventBuilder(builder);
  eventBuilder.add_identifier(3);
  const auto ev = eventBuilder.Finish();
  const auto msg = log::CreateProfileLogMessage(
      builder, log::CreateProfileLogTimestamp(builder, 1, 0), log::ProfileLogMethodType::DEINIT,
      log::CreateProfileLogTiming(builder, 0, 1), 0, builder.CreateVector(&ev, 1));
  builder.Finish(log::CreateProfileLog(builder, 0, builder.CreateVector(&msg, 1)));
  const auto reader = load(sizedChunk({builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()}));
  ASSERT_EQ(reader->deInit().events.size(), 1u);
  // A missing name decodes to the text "null", unlike the empty name above, which stays empty.
  EXPECT_EQ(reader->deInit().events[0].name, "null");
}

TEST_F(UmeProfileLogReaderTest, PartitionRules) {
  const LogEvent init = event("backend init", 100, 11);
  const LogEvent fin = event("backend finalize", 300, 22);
  const LogEvent node = event("node", 404, 33);

  {  // Identifier 100 goes to the init events, wherever it appears.
    const auto reader = loadMessages({message(LogStep::EXECUTE, 1, 0, 5, {init, node}, "g")});
    ASSERT_TRUE(reader->initEvents().present);
    EXPECT_EQ(reader->initEvents().events.at(0).name, "backend init");
    EXPECT_EQ(reader->executeRunsByGraph().at("g").at(0).events.size(), 1u);
  }
  {  // A later message without one leaves init events present and empty.
    const auto reader = loadMessages(
        {message(LogStep::EXECUTE, 1, 0, 5, {init}, "g"), message(LogStep::FINALIZE, 2, 0, 5, {node}, "g")});
    EXPECT_TRUE(reader->initEvents().present);
    EXPECT_TRUE(reader->initEvents().events.empty());
  }
  {  // A finalize with only init events, before any finalize event, stores nothing.
    const auto reader =
        loadMessages({message(LogStep::INIT, 1, 0, 10), message(LogStep::FINALIZE, 2, 0, 50, {init}, "g")});
    EXPECT_TRUE(reader->finalizeSeen());
    EXPECT_FALSE(reader->finalizeEventsSeen());
    EXPECT_TRUE(reader->finalizeByGraph().empty());
    EXPECT_EQ(reader->initTime(), 10u) << "its duration does not count";
  }
  {  // Backend events: 300 replaces the graph's finalize record, the rest is a run.
    const auto reader = loadMessages({message(LogStep::FINALIZE, 1, 0, 50, {node}, "g"),
                                      message(LogStep::EXECUTE_BACKEND_EVENTS, 2, 0, 9, {fin, node}, "g")});
    EXPECT_TRUE(reader->backendExecuteEventsSeen());
    const ProfileStepRecord& finalize = reader->finalizeByGraph().at("g");
    // The backend finalize record replaces the FINALIZE message's one entirely, so its duration
    // and timestamp are 0 rather than 50 and 1.
    EXPECT_EQ(finalize.duration, 0u);
    EXPECT_EQ(finalize.timestamp, 0u);
    ASSERT_EQ(finalize.events.size(), 1u);
    EXPECT_EQ(finalize.events[0].identifier, 300);
    const auto& runs = reader->executeRunsByGraph().at("g");
    ASSERT_EQ(runs.size(), 1u);
    // A run built from backend events also has duration 0.
    EXPECT_EQ(runs[0].duration, 0u);
    EXPECT_EQ(runs[0].events.at(0).identifier, 404);
  }
  {  // Identifier 300 in a plain execute message is an own event.
    const auto reader = loadMessages({message(LogStep::EXECUTE, 1, 0, 5, {fin}, "g")});
    EXPECT_FALSE(reader->finalizeEventsSeen());
    EXPECT_EQ(reader->executeRunsByGraph().at("g").at(0).events.size(), 1u);
  }
}

TEST_F(UmeProfileLogReaderTest, InitTimeAddsInitComposeAndEveryFinalize) {
  const LogEvent node = event("node", 404, 1);
  const auto reader = loadMessages({message(LogStep::INIT, 100, 0, 10), message(LogStep::COMPOSE_GRAPHS, 101, 0, 20),
                                    message(LogStep::FINALIZE, 102, 0, 300, {node}, "A"),
                                    message(LogStep::FINALIZE, 103, 0, 4000, {node}, "B"),
                                    message(LogStep::CREATE_FROM_BINARY, 104, 0, 77)});
  // 10 for INIT + 20 for compose + 300 + 4000 for the two finalizes = 4330. Once a finalize is
  // seen, CREATE_FROM_BINARY's 77 is not added.
  EXPECT_EQ(reader->initTime(), 4330u);
  EXPECT_EQ(reader->initTimestamp(), 100u);
}

TEST_F(UmeProfileLogReaderTest, InitTimeFromContextBinaryWithoutFinalize) {
  const auto reader =
      loadMessages({message(LogStep::INIT, 100, 0, 10), message(LogStep::CREATE_FROM_BINARY, 104, 5, 82)});
  EXPECT_TRUE(reader->createFromBinary().present);
  EXPECT_EQ(reader->initTime(), 77u);
  EXPECT_EQ(reader->initTimestamp(), 104u);
}

TEST_F(UmeProfileLogReaderTest, LastMessageOfAStepKindWinsAndRunsAccumulate) {
  const auto reader =
      loadMessages({message(LogStep::DEINIT, 1, 0, 5), message(LogStep::DEINIT, 2, 0, 6),
                    message(LogStep::EXECUTE_OVERALL, 3, 0, 7), message(LogStep::LIB_LOAD, 4, 0, 8),
                    message(LogStep::EXECUTE, 5, 0, 10, {}, "g"), message(LogStep::EXECUTE, 6, 0, 20, {}, "g")});
  // Single-record steps keep the last message: the second DEINIT's 6 and 2.
  EXPECT_EQ(reader->deInit().duration, 6u);
  EXPECT_EQ(reader->deInit().timestamp, 2u);
  EXPECT_EQ(reader->executeRunsByGraph().at("g").size(), 2u);
  // Runs of one graph accumulate; the average duration is (10 + 20) / 2 = 15, and the timestamp is
  // that of the last run, 6.
  EXPECT_EQ(reader->executeAverageByGraph().at("g").duration, 15u);
  EXPECT_EQ(reader->executeAverageByGraph().at("g").timestamp, 6u);
}

TEST_F(UmeProfileLogReaderTest, ReadNextMessageAfterLoadingFindsNothing) {
  auto reader = loadMessages({message(LogStep::INIT, 1, 0, 1)});
  // Loading consumed the whole file, so a further read finds EOF and logs it.
  EXPECT_FALSE(reader->readNextMessage());
  EXPECT_TRUE(logged("profiling::UmeProfileLogReader reached EOF!"));
  EXPECT_TRUE(reader->reservedCheck());
}

TEST_F(UmeProfileLogReaderTest, HeaderText) {
  const LogHeader hdr = header("2.12.0", "CPU 1.1.0");
  const auto reader = load(concat({buildLogChunk(&hdr, {}), buildLogChunk(nullptr, {})}));
  const std::string text = reader->getHeaderDetails();
  // The creation time uses the ctime layout, with day of month space-padded. The viewer version
  // ends in a 12-digit stamp and a number. Version names are padded to one column.
  const std::regex expected(
      "Log File Created: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n"
      "Time Scale: 1.5\n"
      "Epoch Timestamp: 1700000000123456 Steady Clock Timestamp: 987654321\n"
      "Generated using: \n"
      "ume-profile-viewer v[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]{12}_[0-9]+\n"
      "ume-net-run        2\\.12\\.0\n"
      "Backend            CPU 1\\.1\\.0\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(UmeProfileLogReaderTest, HeaderWithoutVersionsOrWithoutHeader) {
  // Empty version strings drop their lines, but the viewer's own line stays.
  const LogHeader bare = header("", "");
  const auto reader = load(buildLogChunk(&bare, {}));
  const std::string text = reader->getHeaderDetails();
  EXPECT_EQ(text.find("ume-net-run"), std::string::npos);
  EXPECT_EQ(text.find("Backend"), std::string::npos);
  EXPECT_NE(text.find("ume-profile-viewer v"), std::string::npos);

  const auto none = load(buildLogChunk(nullptr, {}));
  // A log with no header at all yields empty details and two log lines.
  EXPECT_EQ(none->getHeaderDetails(), "");
  EXPECT_TRUE(logged("hdr is nullptr"));
  EXPECT_TRUE(logged("Header details unavailable."));
}

TEST_F(UmeProfileLogReaderTest, HeaderFromTheFirstChunkThatHasOne) {
  const LogHeader second = header("second", "b2");
  const LogHeader third = header("third", "b3");
  // The first chunk has no header, so the second chunk's header is used and the third's is
  // ignored.
  const auto reader = load(concat({buildLogChunk(nullptr, {}), buildLogChunk(&second, {}), buildLogChunk(&third, {})}));
  EXPECT_NE(reader->getHeaderDetails().find("ume-net-run        second\n"), std::string::npos);
}

TEST_F(UmeProfileLogReaderTest, TwoReadersOfOnePathAreIndependent) {
  writeBytes(m_log, buildLogChunk(nullptr, {message(LogStep::EXECUTE, 1, 0, 10, {}, "g")}));
  UmeProfileLogReader a(m_log, VisibilityLevel::ALL);
  UmeProfileLogReader b(m_log, VisibilityLevel::ALL);
  ASSERT_TRUE(a.loadLogFile(false));
  // b has not loaded yet, so it sees nothing a decoded; state is per reader, not per path.
  EXPECT_TRUE(b.executeRunsByGraph().empty());
  ASSERT_TRUE(b.loadLogFile(false));
  EXPECT_EQ(a.executeRunsByGraph().at("g").size(), 1u);
  EXPECT_EQ(b.executeRunsByGraph().at("g").size(), 1u);
}

}  // namespace
}  // namespace ume::profiling
