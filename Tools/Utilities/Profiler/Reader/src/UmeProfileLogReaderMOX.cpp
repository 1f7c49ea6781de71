/*
 * Writes the accelerator report: an optional CSV of every event, then console statistics and a
 * dump of each event the backend reported for create-from-binary, finalize and every execute run.
 * writeEventsCsv and printSubEvent recurse down the event tree, while printAllEvents filters
 * hidden identifiers only at the top level. Console text is gathered in a string stream and
 * printed in one piece at the end.
 */
#include "UmeProfileLogReaderMOX.hpp"

#include <iostream>
#include <sstream>

#include "EventText.hpp"
#include "ValueFormat.hpp"

namespace ume::profiling {
namespace {

// Events the dump leaves out, with their sub-events.
bool hiddenFromDump(int32_t identifier) {
  // Covers 9001 to 9008, a narrower range than the 9000 to 9009 that the Chrome trace reader
  // skips.
  return (identifier >= 9001 && identifier <= 9008) || identifier == EVENT_ACCELERATOR_MARKER;
}

// Events whose name is the content; their value is neither printed nor written.
bool isNameOnly(int32_t identifier) {
  return identifier == EVENT_OVERLAP_NODE_NAME || identifier == EVENT_OVERLAP_WAIT_NAME;
}

}  // namespace

bool UmeProfileLogReaderMOX::writeReaderOutput(const std::string& csvPath) {
  // An empty path skips the CSV; a failed write returns before any console text is built.
  if (!csvPath.empty() && !writeCsvFile(csvPath)) return false;
  std::ostringstream console;
  console.exceptions(std::ios::badbit);  // text that cannot grow fails the call, not cut short
  printHeader(console);
  console << "Ume Init/Prepare/Finalize/De-Init/Execute/Lib-Load Statistics:\n" << std::string(60, '-') << "\n";
  printInitStats(console);
  printComposeGraphsStats(console);
  printDeInitStats(console);
  printBackendData(console);
  std::cout << console.str();
  return true;
}

// Each row is timestamp, step, value, unit, BACKEND, level, name; depth picks the level text and
// grows by one per recursion.
void UmeProfileLogReaderMOX::writeEventsCsv(std::ostream& out, ProfileEventList events, uint64_t timestamp,
                                            std::string step, uint64_t depth) {
  const std::string level = eventLevelText(depth);
  for (const ProfileEvent& event : events) {
    out << timestamp << "," << step << ",";
    if (event.identifier == EVENT_ACCELERATOR_MARKER) {
      // The marker ends its list: nothing after it, nor below it, is written.
      out << ",,BACKEND," << level << "," << csvField(event.name) << "\n";
      return;
    }
    if (event.identifier == EVENT_RESOURCES) {
      // Resource text is wrapped in quotes to stay a single CSV field.
      out << "\"" << resourcesText(event.value) << "\"";
    } else if (isNameOnly(event.identifier)) {
      // Name-only events get an empty quoted value.
      out << "\"\"";
    } else {
      // Types formatValue cannot render leave the value column empty.
      out << formatValue(event.dataType, event.value);
    }
    out << "," << unitCsvName(event.unit) << ",BACKEND," << level << "," << csvField(event.name) << "\n";
    if (!event.subEvents.empty()) writeEventsCsv(out, event.subEvents, timestamp, step, depth + 1);
  }
}

void UmeProfileLogReaderMOX::printBackendData(std::ostream& out) {
  out << "\nPrinting All Data Received From Back End\n";
  // Each section heading appears only when its data exists, except finalize, whose heading prints
  // whenever finalizeSeen() is true, even with no graphs.
  if (createFromBinary().present) {
    out << "\nCreate From Binary Stats:\n";
    printAllEvents(out, createFromBinary().record.events);
    out << "\n";
  }
  if (finalizeSeen()) {
    out << "\nFinalize Stats:\n";
    for (const auto& entry : finalizeByGraph()) {
      printAllEvents(out, entry.second.events);
      out << "\n";
    }
  }
  if (!executeRunsByGraph().empty()) {
    out << "\nExecute Stats: \n";
    for (const auto& entry : executeRunsByGraph()) {
      // The run counter restarts at 1 for each graph and no graph name is printed, so numbers
      // repeat when several graphs ran.
      uint64_t k = 1;
      for (const ProfileStepRecord& run : entry.second) {
        out << "\nExecute Stat " << k++ << "\n\n";
        printAllEvents(out, run.events);
      }
    }
  }
}

void UmeProfileLogReaderMOX::printAllEvents(std::ostream& out, const ProfileEventList& events) {
  for (const ProfileEvent& event : events) {
    if (hiddenFromDump(event.identifier)) continue;
    out << event.name << " : " << formatValue(event.dataType, event.value) << " " << unitSuffix(event.unit) << "\n";
    // Sub-events are printed without the hidden-identifier filter.
    for (const ProfileEvent& sub : event.subEvents) printSubEvent(out, sub, 1);
  }
}

void UmeProfileLogReaderMOX::printSubEvent(std::ostream& out, const ProfileEvent& event, uint64_t depth) {
  out << std::string(4 * depth, ' ') << event.name;
  // Name-only events print just the indented name, with no colon.
  if (!isNameOnly(event.identifier)) out << " : ";
  if (event.identifier == EVENT_RESOURCES) {
    out << resourcesText(event.value);
  } else if (!isNameOnly(event.identifier)) {
    out << formatValue(event.dataType, event.value) << " " << unitSuffix(event.unit);
  }
  out << "\n";
  for (const ProfileEvent& sub : event.subEvents) printSubEvent(out, sub, depth + 1);
}

}  // namespace ume::profiling
