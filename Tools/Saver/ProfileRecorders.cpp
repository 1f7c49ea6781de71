// Blocks of the profile calls. The saver has no events of its own: the
// queries declare the variables a replay would fill and answer 4950.
#include <string>
#include <vector>

#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/RecordedBlock.hpp"
#include "Tools/Saver/RecorderHandles.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "common/RecordFields.hpp"

namespace ume::saver {

namespace {

// Only selects the log message for a non-null custom config; every nonzero backend ID, this one
// included, ends in UME_COMMON_ERROR_INVALID_ARGUMENT.
constexpr uint32_t kSaverBackendIdValue = 2;

// ULL: ids above the signed 64-bit range are still valid C.
std::string eventIdText(UmeProfile_EventId_t id) { return "(UmeProfile_EventId_t)" + toText(uint64_t{id}) + "ULL"; }

// "&" + a fresh variable of the base, declared with the type; NULL without an out-pointer.
std::string outVariable(Saver& saver, CodeStream& s, const void* out, const std::string& type, const char* base) {
  // A null out-pointer becomes a literal NULL argument with no declaration, so the recorded call
  // passes NULL exactly where the caller did.
  if (out == nullptr) return "NULL";
  const std::string name = saver.makeVariableName(base);
  declareVariable(s, type, name);
  return "&" + name;
}

// Same shape as the graph config writer, but errors return UME_COMMON_ERROR_INVALID_ARGUMENT, and
// the non-custom option is the event limit.
uint64_t writeProfileConfig(Saver& saver, const SaverProfile& profile, const UmeProfile_Config_t& config,
                            std::vector<std::string>& elements, CodeStream& s) {
  std::string variable;
  switch (fieldWord(config.option)) {
    case UME_PROFILE_CONFIG_OPTION_CUSTOM:
      // A null customConfig is declared with an explicit NULL member whatever the backend ID.
      if (config.customConfig == nullptr) {
        variable = saver.makeVariableName(profile.name + "_customConfig");
        declareStruct(s, "UmeProfile_Config_t", variable, {"UME_PROFILE_CONFIG_OPTION_CUSTOM", ".customConfig=NULL"});
        break;
      }
      if (saver.getBackendId() == 0) {
        warnCustomConfigWithoutBackendId();
        return UME_SUCCESS;
      }
      if (saver.getBackendId() == kSaverBackendIdValue) {
        saverLog(UME_LOG_LEVEL_ERROR,
                 "Saver backend ID was provided and a custom config was passed to UmeBackend_Initialize(). Saver "
                 "does not support custom configs.");
      } else {
        saverLog(UME_LOG_LEVEL_ERROR, "Custom profile config parsing not supported for backend ID %ld",
                 static_cast<long>(saver.getBackendId()));
      }
      return UME_COMMON_ERROR_INVALID_ARGUMENT;
    case UME_PROFILE_CONFIG_OPTION_MAX_EVENTS:
      variable = saver.makeVariableName(profile.name + "_maxEvents");
      // Example: numMaxEvents 64 gives ".numMaxEvents=64ULL" beside the option constant.
      declareStruct(s, "UmeProfile_Config_t", variable,
                    {"UME_PROFILE_CONFIG_OPTION_MAX_EVENTS", ".numMaxEvents=" + toText(config.numMaxEvents) + "ULL"});
      break;
    default:
      saverLog(UME_LOG_LEVEL_ERROR, "Unknown config option provided: %ld", static_cast<long>(fieldWord(config.option)));
      return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
  elements.push_back("&" + variable);
  return UME_SUCCESS;
}

// Shared by both event-data queries. The note line is written only when there is an out-variable
// to note. The call then gets the event id and either "&" plus the new variable or NULL.
uint64_t recordEventData(Saver& saver, UmeProfile_EventId_t eventId, const void* out, const char* type,
                         const char* base, const char* member) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kProfileWriteFailed);
  if (out != nullptr) {
    block.stream().writeLine(
        "// The event data will not be used in any way, any usage must be inserted manually if desired.");
  }
  const std::string data = outVariable(saver, block.stream(), out, type, base);
  return block.finish(member, {eventIdText(eventId), data}, kRecordedWithoutOutputs);
}

}  // namespace

Ume_ErrorHandle_t recordProfileCreate(Saver& saver, SaverProfile& profile, Ume_BackendHandle_t backend,
                                      UmeProfile_Level_t level) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kProfileWriteFailed);
  // The handle variable is declared before the backend is resolved; a resolve failure returns its
  // status from here.
  declareVariable(block.stream(), "Ume_ProfileHandle_t", profile.name);
  std::string backendText;
  if (const uint64_t status = resolveBackend(saver, backend, backendText)) return status;
  // level is widened to uint32_t and cast back to UmeProfile_Level_t in the text.
  return block.finish("profileCreate",
                      {backendText, "(UmeProfile_Level_t)" + toText(uint32_t{level}), "&" + profile.name});
}

Ume_ErrorHandle_t recordProfileSetConfig(Saver& saver, SaverProfile& profile, const UmeProfile_Config_t** config) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kProfileWriteFailed);
  CodeStream& s = block.stream();
  // With a null config the call gets a literal NULL and no array, unlike the graph calls, which
  // always declare at least a NULL-terminated array.
  std::string array = "NULL";
  if (config != nullptr) {
    std::vector<std::string> elements;
    // Entries are read up to the first null one, and the first failing entry returns its status.
    // The array is declared only after every config struct it points at.
    for (const UmeProfile_Config_t* const* entry = config; *entry != nullptr; ++entry) {
      if (const uint64_t status = writeProfileConfig(saver, profile, **entry, elements, s)) return status;
      s.writeBlankLine();
    }
    elements.push_back("NULL");
    array = saver.makeVariableName(profile.name + "_config");
    declareArray(s, "const UmeProfile_Config_t*", array, elements);
  }
  return block.finish("profileSetConfig", {profile.name, array});
}

Ume_ErrorHandle_t recordProfileGetEvents(Saver& saver, SaverProfile& profile, const UmeProfile_EventId_t** events,
                                         uint32_t* numEvents) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kProfileWriteFailed);
  // Each out-pointer is handled on its own: either one may be null and become NULL while the other
  // still gets a declared variable.
  const std::string ids = outVariable(saver, block.stream(), events, "const UmeProfile_EventId_t*", "profileEventIds");
  const std::string count = outVariable(saver, block.stream(), numEvents, "uint32_t", "numEvents");
  return block.finish("profileGetEvents", {profile.name, ids, count}, kRecordedWithoutOutputs);
}

Ume_ErrorHandle_t recordProfileGetSubEvents(Saver& saver, UmeProfile_EventId_t eventId,
                                            const UmeProfile_EventId_t** subEvents, uint32_t* numSubEvents) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kProfileWriteFailed);
  const std::string ids = outVariable(saver, block.stream(), subEvents, "const UmeProfile_EventId_t*", "subEventIds");
  const std::string count = outVariable(saver, block.stream(), numSubEvents, "uint32_t", "numSubEvents");
  // The event id, not a profile handle, leads the argument list, written with its cast and ULL
  // suffix.
  return block.finish("profileGetSubEvents", {eventIdText(eventId), ids, count}, kRecordedWithoutOutputs);
}

Ume_ErrorHandle_t recordProfileGetEventData(Saver& saver, UmeProfile_EventId_t eventId,
                                            UmeProfile_EventData_t* eventData) {
  // Only the struct type, variable base and call name differ between the two event-data queries.
  return recordEventData(saver, eventId, eventData, "UmeProfile_EventData_t", "eventData", "profileGetEventData");
}

Ume_ErrorHandle_t recordProfileGetExtendedEventData(Saver& saver, UmeProfile_EventId_t eventId,
                                                    UmeProfile_ExtendedEventData_t* eventData) {
  return recordEventData(saver, eventId, eventData, "UmeProfile_ExtendedEventData_t", "extendedEventData",
                         "profileGetExtendedEventData");
}

Ume_ErrorHandle_t recordProfileFree(Saver& saver, SaverProfile& profile) {
  RecordedBlock block(saver, UME_COMMON_ERROR_INVALID_ARGUMENT, kProfileWriteFailed);
  // Freeing needs no declarations: the block holds only the call on the profile's variable.
  return block.finish("profileFree", {profile.name});
}

}  // namespace ume::saver
