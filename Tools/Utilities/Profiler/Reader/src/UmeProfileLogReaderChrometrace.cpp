/*
 * Turns a profile log's averaged executions into a Chrome trace-event JSON file and prints a
 * reduced console report. buildTraceEvents walks every graph's averaged top-level events and reads
 * each node child through readNode into a NodeParts. It lays the nodes end to end on one running
 * timestamp: each node's wait and run slices go on a foreground row, and what overlapped them goes
 * on a background row. TraceBuilder copies strings into the document's allocator and grows one
 * array, which is moved into the document at the end. writeReaderOutput prints its buffered
 * console text only after the trace file has been written.
 */
#include "UmeProfileLogReaderChrometrace.hpp"

#include "common/CheckedJson.hpp"

#include <iostream>
#include <sstream>

#include "EventText.hpp"
#include "ReaderLog.hpp"
#include "ReaderOutputFile.hpp"

namespace ume::profiling {
namespace {

using ume::json::Value;

// What one node event says about its wait, the work overlapping it and the
// units it used; a node is drawn only when all four were reported.
struct NodeParts {
  // Raw sub-event values; each stays 0 until readNode meets the matching sub-event.
  uint64_t wait = 0, overlapNode = 0, overlapWait = 0, resources = 0;
  // Set as soon as the sub-event appears, so a reported value of 0 still counts toward complete().
  bool hasWait = false, hasOverlapNode = false, hasOverlapWait = false, hasResources = false;
  // Names gathered in log order from the name sub-events under the two overlap events; duplicates
  // are kept.
  std::vector<std::string> overlapNodeNames, overlapWaitNames;

  bool complete() const { return hasWait && hasOverlapNode && hasOverlapWait && hasResources; }
};

// Looks only at the direct children of event, so name events nested any deeper are not collected.
void collectNames(const ProfileEvent& event, int32_t identifier, std::vector<std::string>& names) {
  for (const ProfileEvent& sub : event.subEvents) {
    if (sub.identifier == identifier) names.push_back(sub.name);
  }
}

// Scans only the node's direct sub-events and ignores unknown identifiers. A repeated kind
// overwrites the earlier value while its names accumulate: two overlap-node sub-events of 5 and 7
// leave overlapNode at 7, with the names of both appended.
NodeParts readNode(const ProfileEvent& node) {
  NodeParts parts;
  for (const ProfileEvent& sub : node.subEvents) {
    switch (sub.identifier) {
      case EVENT_NODE_WAIT:
        parts.wait = sub.value;
        parts.hasWait = true;
        break;
      case EVENT_OVERLAP_NODE:
        parts.overlapNode = sub.value;
        parts.hasOverlapNode = true;
        collectNames(sub, EVENT_OVERLAP_NODE_NAME, parts.overlapNodeNames);
        break;
      case EVENT_OVERLAP_WAIT:
        parts.overlapWait = sub.value;
        parts.hasOverlapWait = true;
        collectNames(sub, EVENT_OVERLAP_WAIT_NAME, parts.overlapWaitNames);
        break;
      case EVENT_RESOURCES:
        parts.resources = sub.value;
        parts.hasResources = true;
        break;
      default: break;
    }
  }
  return parts;
}

// Holds a reference to the document's allocator, so the document must outlive the builder.
class TraceBuilder {
public:
  explicit TraceBuilder(ume::json::Document& document)
      : m_allocator(document.GetAllocator()), m_events(rapidjson::kArrayType) {}

  // Each call appends one complete ("X") event on process 0, and the tid string puts foreground
  // and background slices on two named rows. An empty colour leaves out "cname" and empty
  // resources leave out "Resources"; "Duration" repeats dur so it shows among the slice's
  // arguments.
  void add(const std::string& name, uint64_t ts, uint64_t dur, bool foreground, const std::string& resources,
           const std::string& colour) {
    Value event(rapidjson::kObjectType);
    event.AddMember("name", text(name), m_allocator);
    event.AddMember("pid", 0, m_allocator);
    event.AddMember("tid", Value(foreground ? "Foreground" : "Background"), m_allocator);
    event.AddMember("ph", Value("X"), m_allocator);
    event.AddMember("ts", Value(static_cast<uint64_t>(ts)), m_allocator);
    event.AddMember("dur", Value(static_cast<uint64_t>(dur)), m_allocator);
    if (!colour.empty()) event.AddMember("cname", text(colour), m_allocator);
    Value args(rapidjson::kObjectType);
    args.AddMember("Duration", Value(static_cast<uint64_t>(dur)), m_allocator);
    if (!resources.empty()) args.AddMember("Resources", text(resources), m_allocator);
    event.AddMember("args", args, m_allocator);
    // PushBack moves event into the array and leaves the local value null.
    m_events.PushBack(event, m_allocator);
  }

  // Meant to be handed to AddMember, which moves the array out and leaves this member null, so
  // nothing should be added afterwards.
  Value& events() { return m_events; }

private:
  // Names come from the log: invalid UTF-8 would make the JSON invalid.
  Value text(const std::string& s) {
    const std::string valid = toValidUtf8(s);
    // The length-and-allocator constructor copies the bytes into the document, which is needed
    // because valid is destroyed on return.
    return Value(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()), m_allocator);
  }

  ume::json::Document::AllocatorType& m_allocator;
  Value m_events;
};

}  // namespace

// Any child of a top-level event that is not a node aborts with false before "traceEvents" is
// added, so the document is left without that member.
bool UmeProfileLogReaderChrometrace::buildTraceEvents(ume::json::Document& document) {
  TraceBuilder trace(document);
  uint64_t ts = 0;  // one timeline across all graphs
  for (const auto& entry : executeAverageByGraph()) {
    for (const ProfileEvent& top : entry.second.events) {
      for (const ProfileEvent& node : top.subEvents) {
        if (node.identifier != EVENT_NODE) {
          readerLog(kReaderLogError,
                    "Log file contains incompatible data! Please provide log file generated using the linting "
                    "profile!");
          return false;
        }
        const NodeParts parts = readNode(node);
        // Incomplete nodes are dropped and ts does not move, so the next drawn node starts where
        // the previous one ended.
        if (!parts.complete()) continue;
        const std::string resources = resourcesText(parts.resources);
        // Example from ts 0 with wait 30, overlapWait 12, node value 100 and overlapNode 40: a
        // grey Wait at 0 for 30 with a background slice at 0 for 12, then the node at 30 for 100
        // with a background slice at 30 for 40, leaving ts at 130. A zero wait or a zero value
        // draws nothing for that part.
        if (parts.wait != 0) {
          trace.add("Wait", ts, parts.wait, true, "", "grey");
          // The background slice lasts overlapWait, not wait, so it can be shorter or longer than
          // the Wait above it.
          trace.add(joinNames(parts.overlapWaitNames), ts, parts.overlapWait, false, "", "");
          ts += parts.wait;
        }
        if (node.value != 0) {
          trace.add(node.name, ts, node.value, true, resources, "");
          trace.add(joinNames(parts.overlapNodeNames), ts, parts.overlapNode, false, "", "");
          ts += node.value;
        }
      }
    }
  }
  // Moves the whole array into the document in one step.
  document.AddMember("traceEvents", trace.events(), document.GetAllocator());
  return true;
}

// An empty path fails before anything is built or printed.
bool UmeProfileLogReaderChrometrace::writeReaderOutput(const std::string& traceFilePath) {
  if (traceFilePath.empty()) {
    readerLog(kReaderLogError, "Output chrometraceFile not provided.");
    return false;
  }
  std::ostringstream console;
  console.exceptions(std::ios::badbit);  // text that cannot grow fails the call, not cut short
  // Fixed notation with zero precision makes any floating value in the summaries print without
  // fractional digits.
  console.setf(std::ios::fixed);
  console.precision(0);
  printHeader(console);
  printStatisticsSummary(console);
  printExecuteStatsAverage(console);

  // The whole trace is built before the file is touched, so a log that
  // cannot be drawn leaves an existing file as it was.
  ume::json::Document document(rapidjson::kObjectType);
  // On failure the buffered console text is dropped and nothing is printed.
  if (!buildTraceEvents(document)) return false;
  ume::json::StringBuffer json;
  ume::json::PrettyWriter<ume::json::StringBuffer> writer(json);
  // Four-space indentation; a trailing newline is appended before the text is written.
  writer.SetIndent(' ', 4);
  document.Accept(writer);

  // The console text reaches std::cout only if this write succeeded.
  if (!writeReaderOutputFile(traceFilePath, std::string(json.GetString(), json.GetSize()) + "\n", "chrometraceFile")) {
    return false;
  }
  std::cout << console.str();
  return true;
}

// Prints one line per event, indented 4*(depth+1) spaces, so top-level events sit 4 spaces in and
// their children 8. Identifiers 9000 to 9009 are skipped together with their whole subtree, and
// top-level names are shown as "Backend (name)". Other values are printed as stored with the unit
// suffix, not through formatValue.
void UmeProfileLogReaderChrometrace::printEvents(std::ostream& out, ProfileEventList events, uint64_t depth) {
  for (const ProfileEvent& event : events) {
    if (event.identifier >= 9000 && event.identifier <= 9009) continue;
    out << std::string(4 * (depth + 1), ' ');
    if (depth == 0) {
      out << "Backend (" << event.name << ")";
    } else {
      out << event.name;
    }
    if (event.identifier == EVENT_RESOURCES) {
      out << ": " << resourcesText(event.value);
    } else if (event.identifier != EVENT_OVERLAP_NODE_NAME && event.identifier != EVENT_OVERLAP_WAIT_NAME) {
      out << ": " << event.value << " " << unitSuffix(event.unit);
    }
    out << "\n";
    printEvents(out, event.subEvents, depth + 1);
  }
}

}  // namespace ume::profiling
