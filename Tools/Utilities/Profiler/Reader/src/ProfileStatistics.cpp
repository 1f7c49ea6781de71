// Console statistics of the reader base: one section per step kind and the
// base listing of events.
#include <cstdio>
#include <string>

#include "EventText.hpp"
#include "PayloadFile.hpp"
#include "UmeProfileLogReader.hpp"
#include "ValueFormat.hpp"

namespace ume::profiling {
namespace {

constexpr const char* kIndent = "    ";

std::string dashes(size_t count) { return std::string(count, '-'); }

}  // namespace

// A payload that is not written is said so on the console's error stream,
// one line each: the listing has no line for object events, so the user
// would otherwise not learn that a payload is missing.
void UmeProfileLogReader::writeEventPayloadFile(const ProfileEvent& event) {
  // Events without a file name have no payload to write, so they are passed over silently.
  if (event.fileName.empty()) return;
  std::string whySkipped;
  // An empty path back from writePayloadFile means nothing was written; whySkipped then carries
  // the reason printed in the warning.
  if (writePayloadFile(event.fileName, event.bytes, &whySkipped).empty()) {
    std::fprintf(stderr, "warning: payload of event '%s' not written to '%s': %s\n",
                 printableFileName(event.name).c_str(), printableFileName(event.fileName).c_str(), whySkipped.c_str());
  }
}

// Lists two levels only: each top event at one indent as "Backend (name): value unit", then its
// direct sub-events at two indents; deeper nested events and the depth argument are not used.
// Object events get no line, and their payloads are written only when loadLogFile was asked to.
void UmeProfileLogReader::printEvents(std::ostream& out, ProfileEventList events, uint64_t /*depth*/) {
  for (const ProfileEvent& event : events) {
    if (event.unit == UNIT_OBJECT) {
      if (m_writeObjectPayloads) writeEventPayloadFile(event);
    } else {
      out << kIndent << "Backend (" << event.name << "): " << formatValue(event.dataType, event.value)
          << unitSuffix(event.unit) << "\n";
    }
    for (const ProfileEvent& sub : event.subEvents) {
      if (sub.unit == UNIT_OBJECT) {
        if (m_writeObjectPayloads) writeEventPayloadFile(sub);
        continue;
      }
      out << kIndent << kIndent << sub.name << ": " << formatValue(sub.dataType, sub.value) << unitSuffix(sub.unit)
          << "\n";
    }
  }
}

void UmeProfileLogReader::printHeader(std::ostream& out) { out << headerDetails() << "\n"; }

void UmeProfileLogReader::printStatisticsSummary(std::ostream& out) {
  // The sections come in this fixed order; the execute averages are printed separately by
  // printExecuteStatsAverage.
  out << "Ume Init/Prepare/Finalize/De-Init/Execute/Lib-Load Statistics:\n" << dashes(60) << "\n";
  printInitStats(out);
  printComposeGraphsStats(out);
  printFinalizeStats(out);
  printDeInitStats(out);
}

void UmeProfileLogReader::printInitStats(std::ostream& out) {
  out << "Init Stats:\n" << dashes(11) << "\n";
  out << kIndent << "NetRun: " << m_initTime << " us\n";
  // Backend init events gathered from graph messages take precedence; the create-from-binary
  // events are listed only when no such init event was decoded.
  if (m_initEvents.present) {
    printEvents(out, m_initEvents.events, 0);
  } else if (m_createFromBinary.present) {
    printEvents(out, m_createFromBinary.record.events, 0);
  }
  out << "\n";
}

void UmeProfileLogReader::printComposeGraphsStats(std::ostream& out) {
  out << "Compose Graphs Stats:\n" << dashes(14) << "\n";
  out << kIndent << "NetRun: " << m_composeGraphs.duration << " us\n\n";
}

void UmeProfileLogReader::printFinalizeStats(std::ostream& out) {
  out << "Finalize Stats:\n" << dashes(15) << "\n";
  // With no graph the section still ends on a blank line, as each graph's block does.
  if (m_finalizeByGraph.empty()) out << "\n";
  size_t index = 0;
  // Graphs come out in name order from the map; the index is only the position in that order.
  for (const auto& [graph, record] : m_finalizeByGraph) {
    out << "Graph " << index++ << " (" << graph << "):\n";
    out << kIndent << "NetRun: " << record.duration << " us\n";
    if (m_finalizeEventsSeen) printEvents(out, record.events, 0);
    out << "\n";
  }
}

void UmeProfileLogReader::printDeInitStats(std::ostream& out) {
  out << "De-Init Stats:\n" << dashes(14) << "\n";
  out << kIndent << "NetRun: " << m_deInit.duration << " us\n";
  printEvents(out, m_deInit.events, 0);
  out << "\n";
}

void UmeProfileLogReader::printExecuteStatsAverage(std::ostream& out) {
  out << "Execute Stats (Average):\n" << dashes(24) << "\n";
  out << "Total Inference Time: \n" << dashes(21) << "\n";
  if (m_executeAverageByGraph.empty()) out << "\n";
  size_t index = 0;
  for (const auto& [graph, record] : m_executeAverageByGraph) {
    out << "Graph " << index++ << " (" << graph << "):\n";
    // The label says Host Round-Trip for every graph once any such message was decoded.
    out << kIndent << "NetRun" << (m_hostRoundTrip ? " (Host Round-Trip)" : "") << ": " << record.duration << " us\n";
    // The averaged events are listed only when no backend-event message was decoded.
    if (!m_backendExecuteEventsSeen) printEvents(out, record.events, 0);
    out << "\n";
  }
}

}  // namespace ume::profiling
