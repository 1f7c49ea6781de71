/*
 * Builds the two schema texts by joining string pieces: one graph-entry schema, a device list that
 * pastes the same voltage-corner schema into six members, and a context member list spliced into
 * each form. The array form wraps the graph entry in an array, while the object form uses it
 * directly and adds a file-read budget member and a memory section. Each form is built once, on
 * its first call, into a function-local static string, so the returned pointer stays valid for the
 * rest of the program. devicesSchema runs once for each form.
 */
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxConfigSchemas.hpp"

#include <string>

namespace ume::mox {

namespace {

// Both forms constrain only types and required members: none forbids
// members it does not list and none gives defaults. The "$schema:" member,
// colon included, is an unknown keyword to the validator.

const char* const kGraphEntry = R"({
  "type": "object",
  "properties": {
    "graph_names": {"type": "array", "items": {"type": "string"}},
    "lvrm_mb": {"type": "integer"},
    "fp16_relaxed_precision": {"type": "integer"},
    "zpu_threads": {"type": "integer"},
    "O": {"type": "number", "multipleOf": 1},
    "kwix": {"type": "number", "multipleOf": 1},
    "kwix_weights": {"type": "number", "multipleOf": 1},
    "finalize_config": {"type": "object"}
  }
})";

// A voltage corner must have both its start and done strings; devicesSchema pastes this same text
// into six members.
const char* const kVoltageCorner = R"({
  "type": "object",
  "properties": {"start": {"type": "string"}, "done": {"type": "string"}},
  "required": ["start", "done"]
})";

// Returns fresh text on each call. The raw string is split at each corner member so the corner
// text can go in, and each split must keep the JSON punctuation around it: a comma after every
// corner but the last.
std::string devicesSchema() {
  const std::string corner = kVoltageCorner;
  return R"({
  "type": "array",
  "items": {
    "type": "object",
    "properties": {
      "device_id": {"type": "integer"},
      "soc_id": {"type": "integer"},
      "soc_model": {"type": "integer"},
      "dsp_arch": {"type": "string"},
      "pd_session": {"type": "string"},
      "profiling_level": {"type": "string"},
      "use_client_context": {"type": "boolean"},
      "cores": {
        "type": "array",
        "items": {
          "type": "object",
          "properties": {
            "core_id": {"type": "integer"},
            "perf_profile": {"type": "string"},
            "rpc_control_latency": {"type": "integer"},
            "rpc_polling_time": {"type": "integer"},
            "ktu_timeout_us": {"type": "integer"},
            "custom": {
              "type": "object",
              "properties": {
                "dcvsControl": {
                  "type": "object",
                  "properties": {
                    "enableDcvs": {"type": "boolean"},
                    "powerMode": {"type": "string"},
                    "sleep_latency_ms": {"type": "integer"},
                    "sleep_disable_ms": {"type": "integer"},
                    "busVoltageCornerMinMv": )" +
         corner + R"(,
                    "busVoltageCornerTargetMv": )" +
         corner + R"(,
                    "busVoltageCornerMaxMv": )" +
         corner + R"(,
                    "coreVoltageCornerMinMv": )" +
         corner + R"(,
                    "coreVoltageCornerTargetMv": )" +
         corner + R"(,
                    "coreVoltageCornerMaxMv": )" +
         corner + R"(
                  },
                  "required": ["enableDcvs", "powerMode", "sleep_latency_ms", "sleep_disable_ms",
                               "busVoltageCornerMinMv", "busVoltageCornerTargetMv", "busVoltageCornerMaxMv",
                               "coreVoltageCornerMinMv", "coreVoltageCornerTargetMv", "coreVoltageCornerMaxMv"]
                }
              }
            }
          }
        }
      }
    }
  }
})";
}

// Not a whole object but a list of members with no braces, pasted inside the context "properties"
// braces. The object form appends one more member after it, so the list must not end in a comma.
const char* const kContextMembers = R"(
    "weight_sharing_enabled": {"type": "boolean"},
    "max_spill_fill_buffer_for_group": {"type": "integer"},
    "group_id": {"type": "integer"})";

}  // namespace

// Here "graphs" is an array whose items are graph entries. The static is initialised once, and the
// language makes that first initialisation thread-safe.
const char* moxArrayConfigSchema() {
  static const std::string schema = R"({
  "$schema:": "http://json-schema.org/draft-04/schema#",
  "type": "object",
  "properties": {
    "graphs": {"type": "array", "items": )" +
                                    std::string(kGraphEntry) + R"(},
    "devices": )" + devicesSchema() +
                                    R"(,
    "context": {"type": "object", "properties": {)" +
                                    kContextMembers + R"(}}
  }
})";
  // The pointer refers to the static string, which is never changed, so callers keep it without
  // copying and never free it.
  return schema.c_str();
}

// Differs from the array form in three ways: "graphs" is a single entry, context adds
// file_read_memory_budget_in_mb, and memory/mem_type allows only "shared_buffer".
const char* moxObjectConfigSchema() {
  static const std::string schema = R"({
  "$schema:": "http://json-schema.org/draft-04/schema#",
  "type": "object",
  "properties": {
    "graphs": )" + std::string(kGraphEntry) +
                                    R"(,
    "devices": )" + devicesSchema() +
                                    R"(,
    "context": {"type": "object", "properties": {)" +
                                    kContextMembers + R"(,
      "file_read_memory_budget_in_mb": {"type": "integer"}}},
    "memory": {"type": "object", "properties": {"mem_type": {"type": "string", "enum": ["shared_buffer"]}}}
  }
})";
  return schema.c_str();
}

}  // namespace ume::mox
