// UmeSaver_initialize: parse the whole list, check the order rules, and only
// then apply, so a refused call changes nothing.
#include <ctime>
#include <optional>

#include "Tools/Saver/Saver.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "Tools/Saver/SaverTimestamp.hpp"
#include "api/UmeError.h"

namespace ume::saver {

namespace {

// What the list asked for is collected here before anything is applied. An empty optional means
// the option never appeared, so applyConfig can tell a missing option from one set to false. The
// file names start at their defaults, so a list without FILE_CONFIG still yields a pair of names.
// A later record of the same option overwrites an earlier one.
struct ParsedConfig {
  std::optional<std::string> directory;
  std::optional<std::string> timestamp;
  std::optional<uint32_t> backendId;
  // Set as soon as a FILE_CONFIG record is read, before its names are checked; a refused record
  // ends the parse, so an unchecked flag never reaches the order rules.
  bool fileConfigGiven = false;
  std::string modelFileName = kDefaultModelFileName;
  std::string dataFileName = kDefaultDataFileName;
  std::optional<bool> header;
  std::optional<bool> footer;
};

// Walks the C string up to its terminator looking for either separator. For example, "a/b.c"
// returns true at its second character, so a file name can only be a plain name inside the output
// directory.
bool hasSlash(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') return true;
  }
  return false;
}

// Folds one record into `parsed`. It fails only on an unknown option, a NULL or slashed file name,
// or a timestamp that cannot be formed. A NULL or empty directory only warns and falls back to the
// default directory.
Ume_ErrorHandle_t parseRecord(const Saver& saver, const UmeSaver_Config_t& record, ParsedConfig& parsed) {
  switch (record.option) {
    case UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY:
      if (record.outputDirectory == nullptr) {
        saverLog(UME_LOG_LEVEL_WARN, "NULL output path provided, defaulting to ./saver_output/");
        parsed.directory = kDefaultOutputDirectory;
      } else if (record.outputDirectory[0] == '\0') {
        saverLog(UME_LOG_LEVEL_WARN, "Empty output path provided, defaulting to ./saver_output/");
        parsed.directory = kDefaultOutputDirectory;
      } else {
        parsed.directory = record.outputDirectory;
      }
      return UME_SUCCESS;
    case UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP: {
      // A zero flag leaves `parsed.timestamp` as it is; it does not clear a stamp that an earlier
      // record in the same list set.
      if (record.appendTimestamp == 0) return UME_SUCCESS;
      // The stamp is taken during parsing from the current time through the saver's two conversion
      // hooks, and is empty only when neither conversion works.
      std::optional<std::string> stamp =
          formatTimestamp(std::time(nullptr), saver.localTimeConversion, saver.utcTimeConversion);
      if (!stamp) {
        saverLog(UME_LOG_LEVEL_ERROR,
                 "Neither the local nor the UTC time could be determined for UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP");
        return UME_COMMON_ERROR_INVALID_ARGUMENT;
      }
      parsed.timestamp = *stamp;
      return UME_SUCCESS;
    }
    case UME_SAVER_CONFIG_OPTION_BACKEND_ID: parsed.backendId = record.backendId; return UME_SUCCESS;
    case UME_SAVER_CONFIG_OPTION_FILE_CONFIG:
      parsed.fileConfigGiven = true;
      // Both names must be present together; either one NULL refuses the whole call.
      if (record.fileConfig.modelFileName == nullptr || record.fileConfig.dataFileName == nullptr) {
        saverLog(UME_LOG_LEVEL_ERROR, "Model filename or data filename are NULL");
        return UME_COMMON_ERROR_INVALID_ARGUMENT;
      }
      if (hasSlash(record.fileConfig.modelFileName) || hasSlash(record.fileConfig.dataFileName)) {
        saverLog(UME_LOG_LEVEL_ERROR, "Model filename or data filename contain slashes");
        return UME_COMMON_ERROR_INVALID_ARGUMENT;
      }
      parsed.modelFileName = record.fileConfig.modelFileName;
      parsed.dataFileName = record.fileConfig.dataFileName;
      return UME_SUCCESS;
    // Any nonzero value counts as true, here and for the footer.
    case UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER: parsed.header = record.writeOutputHeader != 0; return UME_SUCCESS;
    case UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER: parsed.footer = record.writeOutputFooter != 0; return UME_SUCCESS;
    default:
      saverLog(UME_LOG_LEVEL_ERROR, "Unknown Saver config option provided: %ld", static_cast<long>(record.option));
      return UME_COMMON_ERROR_INVALID_ARGUMENT;
  }
}

// The first order rule the call breaks, or null.
const char* brokenOrderRule(const ParsedConfig& parsed, bool filesOpen) {
  // Checks run in a fixed order and the first broken rule wins. Once files are open, a timestamp
  // is refused. Backend id and directory are allowed only alongside FILE_CONFIG, because only
  // switchFiles reopens the files. Header and footer always need FILE_CONFIG. For example, a list
  // holding only OUTPUT_DIRECTORY after files are open hits the third rule.
  if (filesOpen && parsed.timestamp) {
    return "UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP must be provided before any other UME APIs are called";
  }
  if (filesOpen && !parsed.fileConfigGiven && parsed.backendId) {
    return "UME_SAVER_CONFIG_OPTION_BACKEND_ID must be provided concurrently with "
           "UME_SAVER_CONFIG_OPTION_FILE_CONFIG if provided after any other UME APIs have been called";
  }
  if (filesOpen && !parsed.fileConfigGiven && parsed.directory) {
    return "UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY must be provided concurrently with "
           "UME_SAVER_CONFIG_OPTION_FILE_CONFIG if provided after any other UME APIs have been called";
  }
  if (!parsed.fileConfigGiven && parsed.header) {
    return "UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER must be provided concurrently with "
           "UME_SAVER_CONFIG_OPTION_FILE_CONFIG";
  }
  if (!parsed.fileConfigGiven && parsed.footer) {
    return "UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER must be provided concurrently with "
           "UME_SAVER_CONFIG_OPTION_FILE_CONFIG";
  }
  return nullptr;
}

}  // namespace

// `list` is a NULL-terminated array of record pointers; a NULL or empty list parses nothing. The
// saver's members are untouched until every record parses and no order rule is broken.
Ume_ErrorHandle_t Saver::applyConfig(const UmeSaver_Config_t** list) {
  ParsedConfig parsed;
  for (const UmeSaver_Config_t* const* entry = list; entry != nullptr && *entry != nullptr; ++entry) {
    const Ume_ErrorHandle_t status = parseRecord(*this, **entry, parsed);
    if (status != UME_SUCCESS) return status;
  }
  if (const char* rule = brokenOrderRule(parsed, m_filesOpened)) {
    saverLog(UME_LOG_LEVEL_ERROR, "%s", rule);
    return UME_SAVER_ERROR_CONFIG_ORDER;
  }

  if (parsed.directory) m_outputDirectory = *parsed.directory;
  if (parsed.backendId) m_backendId = *parsed.backendId;
  // A timestamp overrides FILE_CONFIG names, and both files share the one stamp so they stay
  // paired: a stamp X gives saver_output_X.c and params_X.bin.
  if (parsed.timestamp) {
    m_modelFileName = "saver_output_" + *parsed.timestamp + ".c";
    m_dataFileName = "params_" + *parsed.timestamp + ".bin";
  } else {
    // Without a timestamp these are always assigned, so a call with no FILE_CONFIG sets the
    // default names.
    m_modelFileName = parsed.modelFileName;
    m_dataFileName = parsed.dataFileName;
  }

  // Before the files open, flags are only stored for the first open. A header value also sets the
  // data file's append flag to its inverse, so writing a header goes with not appending.
  if (!m_filesOpened) {
    if (parsed.header) {
      m_modelFile.writeHeaderFlag = *parsed.header;
      m_dataFile.appendFlag = !*parsed.header;
    }
    if (parsed.footer) m_modelFile.writeFooterFlag = *parsed.footer;
    return UME_SUCCESS;
  }
  // With files open and no FILE_CONFIG, the open files are left as they are.
  if (!parsed.fileConfigGiven) return UME_SUCCESS;
  // The fallback `true` is only passed when the matching "given" flag is false, so switchFiles
  // ignores it.
  return switchFiles(parsed.header.has_value(), parsed.header.value_or(true), parsed.footer.has_value(),
                     parsed.footer.value_or(true));
}

// Finishes and closes the old pair, points both files at the current names and directory, then
// opens the new pair. Each failing step logs, is noted through noteSwitchFailure, and returns
// UME_SAVER_ERROR_FILE_SWITCH with every later step undone. m_switchFailure is cleared only after
// the whole sequence succeeds.
Ume_ErrorHandle_t Saver::switchFiles(bool headerGiven, bool headerValue, bool footerGiven, bool footerValue) {
  auto fail = [this](const char* step) {
    saverLog(UME_LOG_LEVEL_ERROR, "%s", step);
    noteSwitchFailure(step);
    return static_cast<Ume_ErrorHandle_t>(UME_SAVER_ERROR_FILE_SWITCH);
  };
  // The footer must go into the old model file before it closes.
  if (!m_modelFile.writeFooter()) return fail("Failure when writing model footer");
  if (!m_modelFile.close()) return fail("Failure when closing model file");
  if (!m_dataFile.close()) return fail("Failure when closing data file");
  m_modelFile.setFileName(m_modelFileName);
  m_modelFile.setDirectory(m_outputDirectory);
  m_dataFile.setFileName(m_dataFileName);
  m_dataFile.setDirectory(m_outputDirectory);
  if (headerGiven) {
    m_modelFile.writeHeaderFlag = headerValue;
    m_dataFile.appendFlag = !headerValue;
  }
  if (footerGiven) m_modelFile.writeFooterFlag = footerValue;
  // A new model file is a new program: its names start from a clean set
  // (the counters carry on, so no name repeats within the process).
  resetDeclaredNames();
  if (!m_modelFile.open()) return fail("Failure when opening model file");
  // The model header names the data file, so the new data file name is set before this call.
  if (!m_modelFile.writeHeader({}, m_dataFileName)) return fail("Failure when writing model header");
  if (!m_dataFile.open()) return fail("Failure when opening data file");
  m_switchFailure.clear();
  return UME_SUCCESS;
}

}  // namespace ume::saver
