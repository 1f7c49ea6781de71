// CSV rows of the reader base: version lines, the header line and one row
// per step with the rows of its events. Fields that could shift columns
// (names, versions) are quoted; every row has the header's seven columns.
#include <iostream>
#include <sstream>
#include <string>

#include "EventText.hpp"
#include "ReaderOutputFile.hpp"
#include "UmeProfileLogReader.hpp"
#include "ValueFormat.hpp"

namespace ume::profiling {
namespace {

void writeStepRow(std::ostream& out, uint64_t timestamp, const char* step, uint64_t duration,
                  const std::string& identifier) {
  out << timestamp << "," << step << "," << duration << ",US,NETRUN,ROOT," << csvField(identifier) << "\n";
}

std::string graphLabel(size_t index, const std::string& graph) {
  return "Graph " + std::to_string(index) + ": " + graph;
}

}  // namespace

// The base row of one event and, below it, the rows of its sub-events.
void UmeProfileLogReader::writeEventsCsv(std::ostream& out, ProfileEventList events, uint64_t timestamp,
                                         std::string step, uint64_t depth) {
  const std::string level = eventLevelText(depth);
  for (const ProfileEvent& event : events) {
    out << timestamp << "," << step << "," << formatValue(event.dataType, event.value) << "," << unitCsvName(event.unit)
        << ",BACKEND," << level << "," << csvField(event.name) << "\n";
    if (!event.subEvents.empty()) writeEventsCsv(out, event.subEvents, timestamp, step, depth + 1);
  }
}

// The base output, which neither plug-in uses as it is: the CSV file (when a
// path is given) and the statistics of every step on standard output.
bool UmeProfileLogReader::writeReaderOutput(const std::string& outputPath) {
  if (!outputPath.empty() && !writeCsvFile(outputPath)) return false;
  std::ostringstream console;
  console.exceptions(std::ios::badbit);  // text that cannot grow fails the call, not cut short
  printHeader(console);
  printStatisticsSummary(console);
  printExecuteStatsAverage(console);
  std::cout << console.str();
  return true;
}

bool UmeProfileLogReader::writeCsvFile(const std::string& path) {
  std::ostringstream csv;
  csv.exceptions(std::ios::badbit);  // text that cannot grow fails the call, not cut short
  writeCsv(csv);
  return writeReaderOutputFile(path, csv.str(), "csvfile");
}

void UmeProfileLogReader::writeCsv(std::ostream& out) {
  writeCsvVersionLines(out);
  writeCsvHeaderLine(out);
  writeInitCsv(out);
  writeComposeGraphsCsv(out);
  writeFinalizeCsv(out);
  writeDeInitCsv(out);
  writeExecuteCsv(out);
}

void UmeProfileLogReader::writeCsvVersionLines(std::ostream& out) {
  out << "ume-profile-viewer version, " << csvField(readerBuildId()) << "\n";
  out << "ume-net-run version, " << csvField(m_netRunVersion) << "\n";
  out << "Backend version, " << csvField(m_backendVersion) << "\n";
}

void UmeProfileLogReader::writeCsvHeaderLine(std::ostream& out) {
  out << "Msg Timestamp, Message, Time, Unit of Measurement, Timing Source, Event Level, Event Identifier\n";
}

void UmeProfileLogReader::writeInitCsv(std::ostream& out) {
  writeStepRow(out, m_initTimestamp, "INIT", m_initTime, "null");
  if (m_initEvents.present) {
    writeEventsCsv(out, m_initEvents.events, m_initTimestamp, "INIT", 0);
  } else if (m_createFromBinary.present) {
    writeEventsCsv(out, m_createFromBinary.record.events, m_initTimestamp, "INIT", 0);
  }
}

void UmeProfileLogReader::writeComposeGraphsCsv(std::ostream& out) {
  writeStepRow(out, m_composeGraphs.timestamp, "COMPOSE GRAPHS", m_composeGraphs.duration, "null");
}

void UmeProfileLogReader::writeFinalizeCsv(std::ostream& out) {
  size_t index = 0;
  for (const auto& [graph, record] : m_finalizeByGraph) {
    writeStepRow(out, record.timestamp, "FINALIZE", record.duration, graphLabel(index++, graph));
    if (m_finalizeEventsSeen) writeEventsCsv(out, record.events, record.timestamp, "FINALIZE", 0);
  }
}

void UmeProfileLogReader::writeDeInitCsv(std::ostream& out) {
  writeStepRow(out, m_deInit.timestamp, "DE-INIT", m_deInit.duration, "null");
  writeEventsCsv(out, m_deInit.events, m_deInit.timestamp, "DE-INIT", 0);
}

void UmeProfileLogReader::writeExecuteCsv(std::ostream& out) {
  size_t index = 0;
  for (const auto& [graph, runs] : m_executeRunsByGraph) {
    const std::string label = graphLabel(index++, graph);
    for (const ProfileStepRecord& run : runs) {
      writeStepRow(out, run.timestamp, "EXECUTE", run.duration, label);
      writeEventsCsv(out, run.events, run.timestamp, "EXECUTE", 0);
    }
  }
}

}  // namespace ume::profiling
