/*
 * Builds three complete profiling logs as bytes by turning LogHeader, LogMessage and LogEvent
 * values into chunks with buildLogChunk, and pairs each log with a file name. The helpers ev and
 * msg keep the fixtures short, and fixtureHeader gives all three logs the same header. cpuRunLog
 * is written as two chunks: the first is built with the header, and the second is built with a
 * null header pointer and appended after it. The other two logs are each a single chunk.
 */
#include "FixtureLogs.hpp"

#include "ProfileLogWriter.hpp"

namespace ume::profiling::test {
namespace {

// Starts from LogEvent::unsignedValue and attaches the nested children. Callers may then replace
// the kind and payload, as cpuRunLog does for its float and byte events.
LogEvent ev(const std::string& name, int32_t identifier, uint64_t value, std::vector<LogEvent> nested = {},
            int32_t unit = 1) {
  LogEvent e = LogEvent::unsignedValue(name, identifier, value, unit);
  e.nested = std::move(nested);
  return e;
}

// The graph name is assigned only when one is given, so messages without a graph keep graphName's
// default. The level is never set here, unlike the message() helper of the reader tests.
LogMessage msg(LogStep step, uint64_t time, uint64_t start, uint64_t end, std::vector<LogEvent> events = {},
               const char* graph = nullptr) {
  LogMessage m;
  m.step = step;
  m.time = time;
  m.start = start;
  m.end = end;
  if (graph != nullptr) m.graphName = graph;
  m.events = std::move(events);
  return m;
}

LogHeader fixtureHeader() {
  LogHeader h;
  h.timeScale = 1.0f;
  h.epochMicros = 1700000000000000ULL;
  h.steadyMicros = 5000;
  h.netRunVersion = "v2.12.0";
  h.backendVersion = "CPU_ORU_NEXO 1.1.0";
  return h;
}

// Child values are derived from the node's own values: overlap is value/2 and overlap wait is
// wait/2. For example, conv (100, 20, 3) gives wait 20, overlap 50, overlap wait 10 and resources
// 3. The leaves under overlap and overlap wait always carry 0.
LogEvent detailedNode(const std::string& name, uint64_t value, uint64_t wait, uint64_t resources) {
  return ev(name, 404, value,
            {ev("wait", 5001, wait), ev("overlap", 5002, value / 2, {ev("dma_in", 5005, 0), ev("dma_w", 5005, 0)}),
             ev("overlap wait", 5003, wait / 2, {ev("prefetch", 5006, 0)}), ev("resources", 5004, resources)});
}

}  // namespace

std::vector<uint8_t> cpuRunLog() {
  const LogHeader header = fixtureHeader();
  // The event is created as an unsigned 0 and then switched to FLOAT32, so the value written is
  // 1.5.
  LogEvent scale = ev("scale", 7, 0);
  scale.kind = LogValueKind::FLOAT32;
  scale.floatValue = 1.5f;
  // A byte-payload event with unit 5 that also carries a file name.
  LogEvent dump = ev("weights dump", 8, 0, {}, 5);
  dump.kind = LogValueKind::BYTES;
  dump.bytes = {0xDE, 0xAD, 0xBE, 0xEF};
  dump.fileName = "weights.bin";
  std::vector<LogMessage> messages = {
      msg(LogStep::INIT, 1000, 0, 120),
      msg(LogStep::COMPOSE_GRAPHS, 1100, 0, 30),
      msg(LogStep::FINALIZE, 1200, 0, 400,
          {ev("GRAPH_FINALIZE", 300, 380, {ev("_conv1", 404, 200), ev("_relu1", 404, 20)})}, "net"),
  };
  // Per-run node values. Each GRAPH_EXECUTE carries the sum of its two nodes: run 0 gives 50+5=55,
  // run 1 gives 66 and run 2 gives 80. Message times are 2000 to 2002, and end grows 100, 110,
  // 120.
  const uint64_t conv[] = {50, 60, 70}, relu[] = {5, 6, 10};
  for (int i = 0; i < 3; ++i) {
    messages.push_back(
        msg(LogStep::EXECUTE, 2000 + uint64_t(i), 0, 100 + 10 * uint64_t(i),
            {ev("GRAPH_EXECUTE", 400, conv[i] + relu[i], {ev("_conv1", 404, conv[i]), ev("_relu1", 404, relu[i])})},
            "net"));
  }
  messages.push_back(msg(LogStep::DEINIT, 3000, 0, 40, {scale, dump}));
  // The split at begin()+3 puts INIT, COMPOSE_GRAPHS and FINALIZE in the headed chunk. The three
  // EXECUTEs and DEINIT go in the second chunk.
  std::vector<uint8_t> log = buildLogChunk(&header, {messages.begin(), messages.begin() + 3});
  const std::vector<uint8_t> rest = buildLogChunk(nullptr, {messages.begin() + 3, messages.end()});
  log.insert(log.end(), rest.begin(), rest.end());
  return log;
}

std::vector<uint8_t> detailedRunLog() {
  const LogHeader header = fixtureHeader();
  std::vector<LogMessage> messages = {msg(LogStep::INIT, 10, 0, 100), msg(LogStep::COMPOSE_GRAPHS, 11, 0, 10)};
  // Each run appends "first" at time t and "second" at t+10. The message order is therefore 100,
  // 110, 101, 111, so times do not rise monotonically through the log.
  for (int run = 0; run < 2; ++run) {
    const uint64_t t = 100 + uint64_t(run);
    messages.push_back(
        msg(LogStep::EXECUTE, t, 0, 500,
            {ev("GRAPH_EXECUTE", 400, 300,
                {detailedNode("conv", 100, 20, 3), detailedNode("pool", 40, 0, 5), detailedNode("idle", 0, 10, 4)})},
            "first"));
    messages.push_back(msg(LogStep::EXECUTE, t + 10, 0, 200,
                           {ev("GRAPH_EXECUTE", 400, 50, {detailedNode("fc", 50, 0, 0)})}, "second"));
  }
  messages.push_back(msg(LogStep::DEINIT, 900, 0, 5));
  return buildLogChunk(&header, messages);
}

std::vector<uint8_t> acceleratorRunLog() {
  const LogHeader header = fixtureHeader();
  // Nesting three deep with its own units: copy uses unit 3, dma uses unit 2, and load keeps the
  // default 1.
  LogMessage binary =
      msg(LogStep::CREATE_FROM_BINARY, 5, 0, 250,
          {ev("load", 1, 200, {ev("copy", 2, 150, {ev("dma", 3, 100, {}, 2)}, 3)}), ev("hidden", 9005, 1)});
  LogMessage execute = msg(LogStep::EXECUTE, 20, 0, 90,
                           {ev("first", 1, 11, {ev("res", 5004, 3), ev("named", 5005, 0)}), ev("marker", 2004, 0),
                            ev("third", 1, 33), ev("fourth", 1, 44)},
                           "accel");
  // INIT has start and end both 0, so its duration is zero.
  return buildLogChunk(&header, {msg(LogStep::INIT, 1, 0, 0), binary, execute, msg(LogStep::DEINIT, 30, 0, 3)});
}

// The order of the pairs is fixed: cpu, detailed, accelerator.
std::vector<std::pair<std::string, std::vector<uint8_t>>> fixtureLogs() {
  return {{"cpu-run.log", cpuRunLog()},
          {"detailed-run.log", detailedRunLog()},
          {"accelerator-run.log", acceleratorRunLog()}};
}

}  // namespace ume::profiling::test
