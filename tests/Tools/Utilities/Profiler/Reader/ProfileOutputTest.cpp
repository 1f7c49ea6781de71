// The writers: console sections, CSV rows, payload files and the Chrome
// trace, on the fixture logs.
#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "PayloadFile.hpp"
#include "UmeProfileLogReaderChrometrace.hpp"
#include "UmeProfileLogReaderMOX.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/FixtureLogs.hpp"
#include "support/OutputChecks.hpp"
#include "support/ReaderTestSupport.hpp"

namespace ume::profiling {
namespace {

using namespace test;

// The console text of one writeOutput call.
template <typename Reader>
std::string consoleOf(Reader& reader, const std::string& output, bool expectOk = true) {
  // std::cout is pointed at a string buffer for this one call, so the console text of writeOutput
  // is captured.
  std::ostringstream captured;
  std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
  const bool ok = reader.writeOutput(output);
  // The old buffer is restored before the EXPECT below, so a failure message is not swallowed into
  // the capture, and before captured goes out of scope, which would leave cout on a destroyed
  // buffer.
  std::cout.rdbuf(previous);
  EXPECT_EQ(ok, expectOk);
  return captured.str();
}

// The console text after the header block, which holds the build id and local time.
std::string afterHeader(const std::string& console) {
  const size_t start = console.find("Ume Init/");
  // Without the marker the whole text is returned, so a mismatch shows everything that was
  // printed.
  return start == std::string::npos ? console : console.substr(start);
}

class ProfileOutputTest : public ReaderLogCapture {
protected:
  template <typename Reader>
  std::unique_ptr<Reader> load(const std::vector<uint8_t>& log, bool writePayloads = false) {
    // Each load writes the log bytes to the same scratch file, run.log, and builds a new reader on
    // it.
    writeBytes(m_log, log);
    auto reader = std::make_unique<Reader>(m_log, VisibilityLevel::ALL);
    // The flag goes to loadLogFile; only the tests that check payload files set it.
    EXPECT_TRUE(reader->loadLogFile(writePayloads));
    return reader;
  }

  ScratchDir m_dir;
  // Initialised from m_dir, which relies on m_dir being declared first.
  std::string m_log = m_dir.file("run.log");
};

TEST_F(ProfileOutputTest, ChrometraceConsoleSections) {
  // Loaded without payload writing, which the last check of this test relies on.
  auto reader = load<UmeProfileLogReaderChrometrace>(cpuRunLog());
  const std::string console = consoleOf(*reader, m_dir.file("trace.json"));
  // rfind at position 0 can match only at the very start, so this checks that the console opens
  // with the header details and a newline.
  EXPECT_EQ(console.rfind(reader->getHeaderDetails() + "\n", 0), 0u) << "the header comes first";
  // The execute values are means over the fixture's three runs shown in the MOX dump:
  // GRAPH_EXECUTE (55 + 66 + 80) / 3 = 67, _conv1 (50 + 60 + 70) / 3 = 60, _relu1 (5 + 6 + 10) / 3
  // = 7.
  EXPECT_EQ(afterHeader(console),
            "Ume Init/Prepare/Finalize/De-Init/Execute/Lib-Load Statistics:\n"
            "------------------------------------------------------------\n"
            "Init Stats:\n"
            "-----------\n"
            "    NetRun: 550 us\n"
            "\n"
            "Compose Graphs Stats:\n"
            "--------------\n"
            "    NetRun: 30 us\n"
            "\n"
            "Finalize Stats:\n"
            "---------------\n"
            "Graph 0 (net):\n"
            "    NetRun: 400 us\n"
            "    Backend (GRAPH_FINALIZE): 380  us\n"
            "        _conv1: 200  us\n"
            "        _relu1: 20  us\n"
            "\n"
            "De-Init Stats:\n"
            "--------------\n"
            "    NetRun: 40 us\n"
            "    Backend (scale): 1069547520  us\n"
            "    Backend (weights dump): 0  object\n"
            "\n"
            "Execute Stats (Average):\n"
            "------------------------\n"
            "Total Inference Time: \n"
            "---------------------\n"
            "Graph 0 (net):\n"
            "    NetRun: 110 us\n"
            "    Backend (GRAPH_EXECUTE): 67  us\n"
            "        _conv1: 60  us\n"
            "        _relu1: 7  us\n"
            "\n");
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("weights.bin"))) << "this reader writes no payload files";
}

TEST_F(ProfileOutputTest, MoxConsoleSectionsAndDump) {
  auto reader = load<UmeProfileLogReaderMOX>(cpuRunLog());
  // With an empty path the console text is still produced, and the call is expected to succeed.
  const std::string console = consoleOf(*reader, "");
  // Unlike the Chrometrace listing, Finalize and Execute appear here not as averages but in the
  // backend dump, once per run and numbered from 1.
  EXPECT_EQ(afterHeader(console),
            "Ume Init/Prepare/Finalize/De-Init/Execute/Lib-Load Statistics:\n"
            "------------------------------------------------------------\n"
            "Init Stats:\n"
            "-----------\n"
            "    NetRun: 550 us\n"
            "\n"
            "Compose Graphs Stats:\n"
            "--------------\n"
            "    NetRun: 30 us\n"
            "\n"
            "De-Init Stats:\n"
            "--------------\n"
            "    NetRun: 40 us\n"
            "    Backend (scale): 1.500000 us\n"
            "\n"
            "\nPrinting All Data Received From Back End\n"
            "\nFinalize Stats:\n"
            "GRAPH_FINALIZE : 380  us\n"
            "    _conv1 : 200  us\n"
            "    _relu1 : 20  us\n"
            "\n"
            "\nExecute Stats: \n"
            "\nExecute Stat 1\n\n"
            "GRAPH_EXECUTE : 55  us\n"
            "    _conv1 : 50  us\n"
            "    _relu1 : 5  us\n"
            "\nExecute Stat 2\n\n"
            "GRAPH_EXECUTE : 66  us\n"
            "    _conv1 : 60  us\n"
            "    _relu1 : 6  us\n"
            "\nExecute Stat 3\n\n"
            "GRAPH_EXECUTE : 80  us\n"
            "    _conv1 : 70  us\n"
            "    _relu1 : 10  us\n");
}

TEST_F(ProfileOutputTest, MoxDumpOfAnAcceleratorRun) {
  auto reader = load<UmeProfileLogReaderMOX>(acceleratorRunLog());
  const std::string console = afterHeader(consoleOf(*reader, ""));
  // Everything before the dump's heading is dropped, leaving only the backend data.
  const std::string dump = console.substr(console.find("\nPrinting All Data"));
  EXPECT_EQ(dump,
            "\nPrinting All Data Received From Back End\n"
            "\nCreate From Binary Stats:\n"
            "load : 200  us\n"
            "    copy : 150  cycles\n"
            "        dma : 100  bytes\n"
            "\n"
            "\nExecute Stats: \n"
            "\nExecute Stat 1\n\n"
            "first : 11  us\n"
            "    res : ZPU, KTU\n"
            "    named\n"
            "third : 33  us\n"
            "fourth : 44  us\n");
  // This log has no finalize data, so the whole section is left out rather than printed empty.
  EXPECT_EQ(console.find("Finalize Stats:"), std::string::npos);
}

TEST_F(ProfileOutputTest, MoxCsvKeepsTheTreeAndStopsAtTheMarker) {
  auto reader = load<UmeProfileLogReaderMOX>(acceleratorRunLog());
  // The console text is ignored; this test reads only the CSV file.
  consoleOf(*reader, m_dir.file("report.csv"));
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(parseCsv(readText(m_dir.file("report.csv")), rows));
  // 16 rows: three two-field rows (the versions at 1 and 2), the seven-field column header at 3,
  // and twelve data rows.
  ASSERT_EQ(rows.size(), 16u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].size(), 2u) << i;
  EXPECT_EQ(rows[1], (std::vector<std::string>{"ume-net-run version", " v2.12.0"}));
  for (size_t i = 3; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), 7u) << i;
  // Event Level follows the depth in the tree. The NetRun rows of INIT, COMPOSE GRAPHS and DE-INIT
  // carry null as identifier, and the execute row carries the graph.
  const std::vector<std::vector<std::string>> expected = {
      {"5", "INIT", "250", "US", "NETRUN", "ROOT", "null"},
      {"5", "INIT", "200", "US", "BACKEND", "ROOT", "load"},
      {"5", "INIT", "150", "CYCLES", "BACKEND", "SUB-EVENT", "copy"},
      {"5", "INIT", "100", "BYTES", "BACKEND", "SUB-SUB-EVENT", "dma"},
      {"5", "INIT", "1", "US", "BACKEND", "ROOT", "hidden"},
      {"0", "COMPOSE GRAPHS", "0", "US", "NETRUN", "ROOT", "null"},
      {"30", "DE-INIT", "3", "US", "NETRUN", "ROOT", "null"},
      {"20", "EXECUTE", "90", "US", "NETRUN", "ROOT", "Graph 0: accel"},
      {"20", "EXECUTE", "11", "US", "BACKEND", "ROOT", "first"},
      {"20", "EXECUTE", "ZPU, KTU", "US", "BACKEND", "SUB-EVENT", "res"},
      {"20", "EXECUTE", "", "US", "BACKEND", "SUB-EVENT", "named"},
      {"20", "EXECUTE", "", "", "BACKEND", "ROOT", "marker"},
  };
  // The data rows start at index 4. Nothing after 'marker' is written, so 'third' and 'fourth',
  // which the dump lists, have no rows.
  EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin() + 4, rows.end()), expected);
  const std::string text = readText(m_dir.file("report.csv"));
  // Parsed rows cannot tell quoted fields from unquoted ones, so the raw text is searched as well:
  // a field with a comma and an empty field are both written in quotes.
  EXPECT_NE(text.find("20,EXECUTE,\"ZPU, KTU\",US,"), std::string::npos) << "the fixed quoted fields stay";
  EXPECT_NE(text.find("20,EXECUTE,\"\",US,"), std::string::npos);
}

// Names with a comma, a quote or a line break are quoted, so no row shifts.
TEST_F(ProfileOutputTest, CsvQuotesFieldsThatWouldShiftColumns) {
  // The graph name holds a comma, quotes and a line feed; the event name holds a comma and a CR LF
  // pair.
  const std::string graph = "a,\"b\"\nc";
  const std::string name = "x,y\r\nz";
  auto reader = load<UmeProfileLogReaderMOX>(buildLogChunk(
      nullptr, {message(LogStep::EXECUTE, 9, 0, 4, {event(name, 1, 2, {event("sub,1", 2, 3)})}, graph.c_str())}));
  consoleOf(*reader, m_dir.file("quoted.csv"));
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(parseCsv(readText(m_dir.file("quoted.csv")), rows));
  ASSERT_EQ(rows.size(), 10u);  // versions, header, INIT, COMPOSE GRAPHS, DE-INIT, the run, its two events
  // Every data row keeps seven fields, so the commas and line breaks stayed inside their fields.
  for (size_t i = 3; i < rows.size(); ++i) EXPECT_EQ(rows[i].size(), 7u) << i;
  // The execute row's identifier is the graph name with the prefix 'Graph 0: ', read back
  // unchanged.
  EXPECT_EQ(rows[7][6], "Graph 0: " + graph);
  EXPECT_EQ(rows[8][6], name);
  EXPECT_EQ(rows[9][5], "SUB-EVENT");
  EXPECT_EQ(rows[9][6], "sub,1");
}

TEST_F(ProfileOutputTest, CsvFileThatCannotBeCreated) {
  auto reader = load<UmeProfileLogReaderMOX>(cpuRunLog());
  const std::string path = m_dir.file("missing-dir/report.csv");
  // The failed open is met before anything is printed, so the console stays empty and writeOutput
  // returns false.
  EXPECT_EQ(consoleOf(*reader, path, false), "") << "nothing printed";
  EXPECT_TRUE(logged("Invalid output csvfile: [" + path + "]"));
}

TEST_F(ProfileOutputTest, PayloadFilesAreNumberedAndNeverOverwritten) {
  // Payload names are relative, so the current directory is moved into the scratch dir and the
  // files land there.
  ScopedCurrentDir inScratch(m_dir.path());
  // A file of this name exists already, so the first payload named trace.raw must not overwrite
  // it.
  writeBytes("trace.raw", {9});
  LogEvent a = event("a", 1, 0, {}, 5), b = a, blob = a;
  a.kind = b.kind = blob.kind = LogValueKind::BYTES;
  a.fileName = b.fileName = "trace.raw";
  a.bytes = {1};
  b.bytes = {2};
  blob.fileName = "blob";
  blob.bytes = {3};
  LogEvent noName = a;
  noName.fileName = "";
  // Five payloads: two named trace.raw, two named blob, and one with an empty name.
  auto reader = load<UmeProfileLogReaderMOX>(
      buildLogChunk(nullptr, {message(LogStep::DEINIT, 1, 0, 1, {a, b, blob, blob, noName})}), true);
  const std::string console = consoleOf(*reader, "");
  EXPECT_EQ(readBytes("trace.raw"), (std::vector<uint8_t>{9})) << "an existing file is kept";
  // A taken name gets _1, then _2, before the extension: trace.raw gives trace_1.raw and then
  // trace_2.raw.
  EXPECT_EQ(readBytes("trace_1.raw"), (std::vector<uint8_t>{1}));
  EXPECT_EQ(readBytes("trace_2.raw"), (std::vector<uint8_t>{2}));
  EXPECT_EQ(readBytes("blob"), (std::vector<uint8_t>{3}));
  // Without an extension the number goes at the end: blob, then blob_1.
  EXPECT_EQ(readBytes("blob_1"), (std::vector<uint8_t>{3}));
  EXPECT_EQ(console.find("Backend (a)"), std::string::npos) << "object events have no line";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) files += entry.is_regular_file();
  // Six files means that the payload with the empty name produced none.
  EXPECT_EQ(files, 6u) << "run.log, trace.raw, trace_1.raw, trace_2.raw, blob, blob_1";
}

// Payload file names come from the log: only plain base names are used.
TEST_F(ProfileOutputTest, UnsafePayloadFileNamesAreRefused) {
  const struct {
    const char* name;
    const char* problem;
  } cases[] = {
      {"..", "it names a directory"},
      {".", "it names a directory"},
      {"../escape.bin", "it holds a path separator"},
      {"/tmp/abs.bin", "it is an absolute path"},
      {"\\server\\x.bin", "it is an absolute path"},
      {"sub/x.bin", "it holds a path separator"},
      {"a\\b.bin", "it holds a path separator"},
      {"c:x.bin", "it holds a drive or stream separator ':'"},
      {"CON", "it is a device name the file system reserves"},
      {"nul.txt", "it is a device name the file system reserves"},
      {"com1", "it is a device name the file system reserves"},
      {"LPT9.log", "it is a device name the file system reserves"},
      {"tab\tname", "it holds a control character"},
      {"bell\a", "it holds a control character"},
      {"del\x7f", "it holds a control character"},
  };
  // The refused names are tried inside a fresh empty directory, so any file written would fail the
  // emptiness check below.
  ScratchDir inner;
  ScopedCurrentDir inScratch(inner.path());
  for (const auto& c : cases) {
    // Cleared for each case so that logged() sees only this name's line.
    lines().clear();
    // Each name is checked three ways: payloadFileNameProblem gives the reason, writePayloadFile
    // returns an empty path with the same reason in why, and a log line names the file.
    ASSERT_NE(payloadFileNameProblem(c.name), nullptr) << c.name;
    EXPECT_STREQ(payloadFileNameProblem(c.name), c.problem) << c.name;
    std::string why;
    EXPECT_EQ(writePayloadFile(c.name, {1, 2}, &why), "") << c.name;
    EXPECT_EQ(why, c.problem) << c.name;
    EXPECT_TRUE(logged(std::string("Invalid output fileName: [") + c.name + "]")) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(inner.path()));
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("escape.bin")));
  // Only exact reserved stems are refused, so CONSOLE.txt and com10 pass; only '.' and '..' name
  // directories, so .hidden and a..b pass too.
  for (const char* name : {"ok.bin", "CONSOLE.txt", "com10", ".hidden", "a..b"})
    EXPECT_TRUE(isSafePayloadFileName(name)) << name;
  // The line feed, 0x01 and each byte of the two-byte sequence become \xHH in upper-case hex, one
  // escape per byte; letters and the space are kept.
  EXPECT_EQ(printableFileName("a\nb\x01\xC3\xA9 z"), "a\\x0Ab\\x01\\xC3\\xA9 z");
}

// Each payload the listing does not write gets one line on the error
// stream with its event, its file name and the reason; the others are
// written without a word, and loading and writing still succeed.
TEST_F(ProfileOutputTest, SkippedPayloadsAreReportedOneLineEach) {
  ScratchDir inner;
  ScopedCurrentDir inScratch(inner.path());
  // Each payload is the two bytes 7 and 8 under the given file name.
  auto object = [](const std::string& name, const std::string& fileName) {
    LogEvent e = event(name, 1, 0, {}, 5);
    e.kind = LogValueKind::BYTES;
    e.bytes = {7, 8};
    e.fileName = fileName;
    return e;
  };
  // The sub-event list is the base listing's second level: its payloads are written too.
  LogEvent parent = event("parent", 2, 3, {object("nested", "/etc/abs.bin"), object("fine-nested", "n.bin")});
  const std::vector<LogEvent> events = {object("up", "../x.bin"), object("fine", "ok.bin"), object("dir", "a/b.bin"),
                                        object("feed", "line\nfeed.bin"), parent};
  auto reader = load<UmeProfileLogReaderMOX>(buildLogChunk(nullptr, {message(LogStep::DEINIT, 1, 0, 1, events)}), true);
  // Only writeOutput runs under the capture, so the warnings below come from writing the output,
  // not from loading.
  testing::internal::CaptureStderr();
  consoleOf(*reader, "");
  const std::string err = testing::internal::GetCapturedStderr();
  // The warnings follow the order of the events, with 'nested' reported where its parent stands,
  // last; the name with the line feed is escaped as printableFileName does it.
  EXPECT_EQ(err,
            "warning: payload of event 'up' not written to '../x.bin': it holds a path separator\n"
            "warning: payload of event 'dir' not written to 'a/b.bin': it holds a path separator\n"
            "warning: payload of event 'feed' not written to 'line\\x0Afeed.bin': it holds a control character\n"
            "warning: payload of event 'nested' not written to '/etc/abs.bin': it is an absolute path\n");
  // The acceptable names at both levels are still written.
  EXPECT_EQ(readBytes("ok.bin"), (std::vector<uint8_t>{7, 8}));
  EXPECT_EQ(readBytes("n.bin"), (std::vector<uint8_t>{7, 8}));
  EXPECT_FALSE(std::filesystem::exists(inner.path() + "/../x.bin"));
}

// A payload that does not fit is skipped with the reason, and the part
// that fitted is not left under its name.
TEST_F(ProfileOutputTest, PayloadThatDoesNotFitIsRemoved) {
  ScopedCurrentDir inScratch(m_dir.path());
  // The write runs in a child process under a 2-byte file-size limit, so the 4-byte payload fails
  // part way. The child prints the returned path and the reason for the parent to compare.
  const ume::test::ChildRun child = ume::test::runWithFileSizeLimit(2, [] {
    std::string why;
    const std::string written = writePayloadFile("big.bin", {1, 2, 3, 4}, &why);
    std::printf("%s|%s\n", written.c_str(), why.c_str());
    return 0;
  });
  // The empty text before the bar is the returned path, meaning nothing was written; the reason
  // carries the system's error text.
  EXPECT_EQ(child.output, "|it could not be written: File too large\n");
  // The two bytes that fitted are gone as well.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("big.bin")));
}

// A full disk: /dev/full, or a file-size limit under which part of the file
// fits. The reader fails with the reason, prints no statistics, and leaves
// no partial file behind: an earlier file at the path stays as it was.
TEST_F(ProfileOutputTest, OutputThatDoesNotFitFails) {
  using ume::test::kNoFileSizeLimit;
  const std::string trace = m_dir.file("trace.json"), csv = m_dir.file("report.csv");
  const struct {
    const char* label;
    bool chromeTrace;  // else the CSV reader
    std::string path;
    uint64_t fileSizeLimit;
    const char* earlier;  // the file's content before the run, or null: none
    std::string message;
  } cases[] = {
      {"trace to a full device", true, "/dev/full", kNoFileSizeLimit, nullptr,
       "Could not write output chrometraceFile: [/dev/full]: No space left on device"},
      {"trace of which part fits", true, trace, 16, nullptr,
       "Could not write output chrometraceFile: [" + trace + "]: File too large"},
      {"trace over an earlier one", true, trace, 16, "{\"traceEvents\": []}\n",
       "Could not write output chrometraceFile: [" + trace + "]: File too large"},
      {"CSV to a full device", false, "/dev/full", kNoFileSizeLimit, nullptr,
       "Could not write output csvfile: [/dev/full]: No space left on device"},
      {"CSV of which part fits", false, csv, 16, nullptr,
       "Could not write output csvfile: [" + csv + "]: File too large"},
      {"CSV over an earlier one", false, csv, 16, "earlier,csv\n",
       "Could not write output csvfile: [" + csv + "]: File too large"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<UmeProfileLogReader> reader;
    if (c.chromeTrace) {
      // A fresh reader for each case, loaded in this process before any limit applies, so only
      // writeOutput runs under the limit.
      reader = load<UmeProfileLogReaderChrometrace>(detailedRunLog());
    } else {
      reader = load<UmeProfileLogReaderMOX>(detailedRunLog());
    }
    // A file left by the previous case is removed, so the checks below see only what this case
    // leaves; the /dev/full cases set no limit, so the device is not touched.
    if (c.fileSizeLimit != kNoFileSizeLimit) std::filesystem::remove(c.path);
    // Writes the earlier content, which has to survive the failed write.
    if (c.earlier != nullptr) writeBytes(c.path, std::vector<uint8_t>(c.earlier, c.earlier + std::strlen(c.earlier)));
    lines().clear();
    // The child prints the reader's log lines to stdout, so child.output holds them together with
    // anything writeOutput printed to the console; the exit code carries writeOutput's result.
    const ume::test::ChildRun child = ume::test::runWithFileSizeLimit(c.fileSizeLimit, [&] {
      const bool written = reader->writeOutput(c.path);
      for (const std::string& line : lines()) std::printf("%s\n", line.c_str());
      return written ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 1) << c.label << "\n" << child.output;
    // The output is exactly the one message, so no statistics were printed.
    EXPECT_EQ(child.output, c.message + "\n") << c.label;
    if (c.earlier != nullptr) {
      // The earlier file is unchanged, so the failed write did not touch it in place.
      EXPECT_EQ(readText(c.path), c.earlier) << c.label;
    } else if (c.fileSizeLimit != kNoFileSizeLimit) {
      // With no earlier file, nothing may be left at the path.
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.label;
    }
  }
  // Three entries remain: run.log and the earlier files of the third and sixth cases, so no
  // temporary file was left behind by the failed writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 3)
      << "the log and the two outputs, no temporary";
}

// The fields of one trace event that the tests compare; cname and resources stay empty when the
// event has none.
struct TraceEvent {
  std::string name, tid;
  uint64_t ts, dur;
  std::string cname, resources;
};

std::vector<TraceEvent> traceEvents(const rapidjson::Document& document) {
  std::vector<TraceEvent> events;
  // rapidjson's accessors assert on a missing member or a wrong type; callers run
  // traceSchemaViolation before this.
  for (const auto& e : document["traceEvents"].GetArray()) {
    TraceEvent t{e["name"].GetString(), e["tid"].GetString(), e["ts"].GetUint64(), e["dur"].GetUint64(), "", ""};
    // Every event must be a complete event on process 0, and its args must repeat its duration.
    EXPECT_STREQ(e["ph"].GetString(), "X");
    EXPECT_EQ(e["pid"].GetInt(), 0);
    EXPECT_EQ(e["args"]["Duration"].GetUint64(), t.dur);
    if (e.HasMember("cname")) t.cname = e["cname"].GetString();
    if (e["args"].HasMember("Resources")) t.resources = e["args"]["Resources"].GetString();
    events.push_back(t);
  }
  return events;
}

TEST_F(ProfileOutputTest, ChromeTraceTimelineRunsAcrossGraphs) {
  auto reader = load<UmeProfileLogReaderChrometrace>(detailedRunLog());
  consoleOf(*reader, m_dir.file("trace.json"));
  const std::string text = readText(m_dir.file("trace.json"));
  const rapidjson::Document document = parseJson(text);
  ASSERT_FALSE(document.HasParseError());
  EXPECT_EQ(traceSchemaViolation(document), "");
  // The foreground clock runs on from each event's end: Wait 0 + 20, conv 20 + 100 = 120, pool 120
  // + 40 = 160, Wait 160 + 10 = 170, then fc at 170. Each background event starts at the time of
  // the foreground event before it in the list.
  const std::vector<TraceEvent> events = traceEvents(document);
  // "first" sorts before "second": conv (wait 20), pool (no wait), idle
  // (value 0: its wait only), then fc of the second graph.
  const std::vector<std::tuple<std::string, std::string, uint64_t, uint64_t, std::string, std::string>> expected = {
      {"Wait", "Foreground", 0, 20, "grey", ""},       {"prefetch", "Background", 0, 10, "", ""},
      {"conv", "Foreground", 20, 100, "", "ZPU, KTU"}, {"dma_in, dma_w", "Background", 20, 50, "", ""},
      {"pool", "Foreground", 120, 40, "", "ZPU, DMA"}, {"dma_in, dma_w", "Background", 120, 20, "", ""},
      {"Wait", "Foreground", 160, 10, "grey", ""},     {"prefetch", "Background", 160, 5, "", ""},
      {"fc", "Foreground", 170, 50, "", ""},           {"dma_in, dma_w", "Background", 170, 25, "", ""},
  };
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Structured bindings unpack each expected tuple in field order.
    const auto& [name, tid, ts, dur, cname, resources] = expected[i];
    EXPECT_EQ(events[i].name, name) << i;
    EXPECT_EQ(events[i].tid, tid) << i;
    EXPECT_EQ(events[i].ts, ts) << i;
    EXPECT_EQ(events[i].dur, dur) << i;
    EXPECT_EQ(events[i].cname, cname) << i;
    EXPECT_EQ(events[i].resources, resources) << i;
  }
  // The 24 characters cover the brace, the key line and the first space of the next line, which
  // fixes the four-space indentation.
  EXPECT_EQ(text.substr(0, 24), "{\n    \"traceEvents\": [\n ") << "four-space pretty print";
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ProfileOutputTest, ChromeTraceOfALogWithoutExecutions) {
  // A single INIT message and no execution, so there is nothing to draw.
  auto reader = load<UmeProfileLogReaderChrometrace>(buildLogChunk(nullptr, {message(LogStep::INIT, 1, 0, 2)}));
  consoleOf(*reader, m_dir.file("empty.json"));
  // An empty traceEvents array is still written, in the same layout.
  EXPECT_EQ(readText(m_dir.file("empty.json")), "{\n    \"traceEvents\": []\n}\n");
}

TEST_F(ProfileOutputTest, TraceSchemaRefusesWhatIsNotATrace) {
  const struct {
    const char* label;
    const char* json;
  } cases[] = {
      {"no traceEvents", "{}"},
      {"complete event without dur", R"({"traceEvents":[{"name":"a","ph":"X","ts":0,"pid":0,"tid":"t"}]})"},
      {"negative ts", R"({"traceEvents":[{"name":"a","ph":"X","ts":-1,"dur":1,"pid":0,"tid":"t"}]})"},
      {"unknown phase", R"({"traceEvents":[{"name":"a","ph":"Q","ts":0,"pid":0,"tid":"t"}]})"},
  };
  // Any non-empty violation text counts; the wording is not checked.
  for (const auto& c : cases) EXPECT_NE(traceSchemaViolation(parseJson(c.json)), "") << c.label;
}

TEST_F(ProfileOutputTest, ChromeTraceNamesAreValidUtf8) {
  // Invalid sequences: 0xC3 followed by '(', a three-byte lead cut short by a space, and a lone
  // 0xFF; the emoji between them is valid.
  const std::string bad = std::string("n\xC3\x28od\xE2\x82 e\xF0\x9F\x98\x80") + "\xFF";
  LogEvent node = event(bad, 404, 7,
                        {event("w", 5001, 0), event("o", 5002, 1, {event("\xED\xA0\x80x", 5005, 0)}),
                         event("ow", 5003, 0), event("r", 5004, 0)});
  auto reader = load<UmeProfileLogReaderChrometrace>(
      buildLogChunk(nullptr, {message(LogStep::EXECUTE, 1, 0, 1, {event("GRAPH_EXECUTE", 400, 7, {node})}, "g")}));
  consoleOf(*reader, m_dir.file("utf8.json"));
  const rapidjson::Document document = parseJson(readText(m_dir.file("utf8.json")));
  ASSERT_FALSE(document.HasParseError());
  EXPECT_EQ(traceSchemaViolation(document), "");
  const auto events = traceEvents(document);
  // Two trace events come out: the node itself, and the sub-event of 'o' whose name starts with
  // the surrogate bytes.
  ASSERT_EQ(events.size(), 2u);
  // Each invalid sequence becomes one U+FFFD (EF BF BD) and the valid emoji is kept, giving three
  // replacements in all.
  EXPECT_EQ(events[0].name, "n\xEF\xBF\xBD(od\xEF\xBF\xBD e\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(events[1].name, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx") << "a surrogate is three invalid bytes";
}

// A log without the per-node structure cannot be drawn; the output file
// that existed before stays as it was.
TEST_F(ProfileOutputTest, ChromeTraceFailuresKeepTheExistingFile) {
  const std::string trace = m_dir.file("keep.json");
  writeBytes(trace, {'o', 'l', 'd'});
  auto incompatible = load<UmeProfileLogReaderChrometrace>(buildLogChunk(
      nullptr, {message(LogStep::EXECUTE, 1, 0, 1, {event("GRAPH_EXECUTE", 400, 5, {event("x", 7, 5)})}, "g")}));
  // The reader fails before printing anything.
  EXPECT_EQ(consoleOf(*incompatible, trace, false), "");
  EXPECT_TRUE(
      logged("Log file contains incompatible data! Please provide log file generated using the linting "
             "profile!"));
  // The earlier file still holds 'old'.
  EXPECT_EQ(readText(trace), "old");

  auto reader = load<UmeProfileLogReaderChrometrace>(cpuRunLog());
  // This reader refuses an empty path, whereas the MOX reader accepts one.
  EXPECT_EQ(consoleOf(*reader, "", false), "");
  EXPECT_TRUE(logged("Output chrometraceFile not provided."));
  // A path in a directory that does not exist cannot be opened.
  const std::string unwritable = m_dir.file("no-such-dir/t.json");
  EXPECT_EQ(consoleOf(*reader, unwritable, false), "");
  EXPECT_TRUE(logged("Invalid output chrometraceFile: [" + unwritable + "]"));
}

TEST_F(ProfileOutputTest, ChromeTraceConsoleListingSkipsHiddenIdentifiers) {
  auto reader = load<UmeProfileLogReaderChrometrace>(buildLogChunk(
      nullptr, {message(LogStep::DEINIT, 1, 0, 1,
                        {event("shown", 1, 4, {event("deep", 2, 5, {event("deeper", 3, 6, {}, 2)})}),
                         event("hidden", 9003, 1, {event("below hidden", 1, 1)}), event("res", 5004, 6)})}));
  const std::string console = consoleOf(*reader, m_dir.file("t.json"));
  // The units follow each event: 'deeper' is listed in bytes, and 'res' shows resource names in
  // place of a value.
  EXPECT_NE(console.find("    Backend (shown): 4  us\n"
                         "        deep: 5  us\n"
                         "            deeper: 6  bytes\n"
                         "    Backend (res): KTU, DMA\n"),
            std::string::npos)
      << console;
  // Neither the hidden event nor its sub-event appears anywhere in the console.
  EXPECT_EQ(console.find("hidden"), std::string::npos);
}

TEST_F(ProfileOutputTest, UnloadedReadersWriteOnlyTheFixedParts) {
  // Constructed but never loaded; this test does not even write m_log.
  UmeProfileLogReaderMOX mox(m_log, VisibilityLevel::ALL);
  const std::string console = consoleOf(mox, m_dir.file("empty.csv"));
  // The fixed sections are still printed, with zero times.
  EXPECT_NE(console.find("Init Stats:\n-----------\n    NetRun: 0 us\n"), std::string::npos);
  const std::string csv = readText(m_dir.file("empty.csv"));
  // The first line is skipped. From the version rows on, the CSV holds empty versions, the column
  // header and one zero row for each fixed step.
  EXPECT_EQ(csv.substr(csv.find('\n') + 1),
            "ume-net-run version, \n"
            "Backend version, \n"
            "Msg Timestamp, Message, Time, Unit of Measurement, Timing Source, Event Level, Event Identifier\n"
            "0,INIT,0,US,NETRUN,ROOT,null\n"
            "0,COMPOSE GRAPHS,0,US,NETRUN,ROOT,null\n"
            "0,DE-INIT,0,US,NETRUN,ROOT,null\n");

  UmeProfileLogReaderChrometrace chrome(m_log, VisibilityLevel::ALL);
  consoleOf(chrome, m_dir.file("empty.json"));
  // The unloaded Chrometrace reader writes an empty trace.
  EXPECT_EQ(readText(m_dir.file("empty.json")), "{\n    \"traceEvents\": []\n}\n");
}

}  // namespace
}  // namespace ume::profiling
