// Blocks of the context calls. Handles are replayed by the variables their
// create blocks declared; out-values are never produced (4950).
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

// Logs the offending value through the given format and returns the invalid-argument code, so each
// refusal is a single return. The format must take a long.
Ume_ErrorHandle_t refuseConfig(const char* format, long value) {
  saverLog(UME_LOG_LEVEL_ERROR, format, value);
  return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
}

// The value text of the enabled-graphs record: its name list and count.
std::string enableGraphsText(Saver& saver, const std::string& record, const UmeContext_GraphsEnable_t* graphs,
                             CodeStream& s) {
  // A null graphs pointer is written as a NULL value, with nothing declared.
  if (graphs == nullptr) return "NULL";
  std::string names = "NULL";
  if (graphs->graphNames != nullptr) {
    std::vector<std::string> elements;
    for (uint32_t i = 0; i < graphs->numGraphs; ++i) elements.push_back(cStringLiteral(graphs->graphNames[i]));
    // A NULL follows the numGraphs names, so two names give an initializer of three elements.
    elements.push_back("NULL");
    // The names derive from the record's own variable name, so each enable-graphs record gets its
    // own array and struct.
    names = record + "_array";
    declareArray(s, "const char*", names, elements);
  }
  const std::string list = record + "_graphs";
  // Example: names {"a", "b"} give the struct {<record>_array, 2}, and the returned text is
  // &<record>_graphs.
  declareStruct(s, "UmeContext_GraphsEnable_t", list, {names, toText(graphs->numGraphs)});
  return "&" + list;
}

// One context config record: its declaration and its array element. A
// refused or skipped record draws no name.
Ume_ErrorHandle_t writeContextConfig(Saver& saver, const SaverContext& context, const UmeContext_Config_t& config,
                                     std::vector<std::string>& elements, CodeStream& s) {
  // Every record variable starts with the context name and goes through makeVariableName. A name
  // is drawn only in the cases that reach the declaration.
  auto named = [&](const char* base) { return saver.makeVariableName(context.name() + "_" + base); };
  std::string variable;
  std::string optionName;
  std::string value;
  switch (fieldWord(config.option)) {
    case UME_CONTEXT_CONFIG_OPTION_CUSTOM:
      // A custom record with a null payload is recorded with NULL. A non-null payload is skipped
      // with a warning when no backend id is chosen, which is success with no element; otherwise
      // it is refused.
      if (config.customConfig != nullptr) {
        if (saver.getBackendId() == 0) {
          warnCustomConfigWithoutBackendId();
          return UME_SUCCESS;
        }
        saverLog(UME_LOG_LEVEL_ERROR, "Custom context config parsing not supported for chosen backend ID");
        return UME_CONTEXT_ERROR_INVALID_ARGUMENT;
      }
      variable = named("customConfig");
      optionName = "UME_CONTEXT_CONFIG_OPTION_CUSTOM";
      value = ".customConfig=NULL";
      break;
    case UME_CONTEXT_CONFIG_OPTION_PRIORITY:
      variable = named("priority");
      optionName = "UME_CONTEXT_CONFIG_OPTION_PRIORITY";
      // Enum values are written as their numeric word with a cast, e.g. priority 2 gives
      // .priority=(Ume_Priority_t)2.
      value = ".priority=(Ume_Priority_t)" + toText(static_cast<int32_t>(fieldWord(config.priority)));
      break;
    case UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING:
      variable = named("errorConfig");
      optionName = "UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING";
      value = ".errorConfig={(Ume_ErrorReportingLevel_t)" +
              toText(static_cast<int32_t>(fieldWord(config.errorConfig.reportingLevel))) + ", " +
              toText(config.errorConfig.storageLimit) + "}";
      break;
    case UME_CONTEXT_CONFIG_OPTION_OEM_STRING:
      variable = named("oemString");
      optionName = "UME_CONTEXT_CONFIG_OPTION_OEM_STRING";
      value = ".oemString=" + cStringLiteral(config.oemString);
      break;
    case UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH:
      // Only the numeric depth type can be written; any other type is refused before a name is
      // drawn.
      if (fieldWord(config.asyncExeQueueDepth.type) != UME_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC) {
        return refuseConfig("Unknown or unsupported async execution queue depth type: %ld",
                            static_cast<long>(fieldWord(config.asyncExeQueueDepth.type)));
      }
      variable = named("asyncExeQueueDepth");
      optionName = "UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH";
      value = ".asyncExeQueueDepth={UME_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC, .depth=" +
              toText(config.asyncExeQueueDepth.depth) + "}";
      break;
    case UME_CONTEXT_CONFIG_ENABLE_GRAPHS:
      variable = named("enableGraphs");
      optionName = "UME_CONTEXT_CONFIG_ENABLE_GRAPHS";
      value = ".enableGraphs=" + enableGraphsText(saver, variable, config.enableGraphs, s);
      break;
    case UME_CONTEXT_CONFIG_MEMORY_LIMIT_HINT:
      variable = named("memoryLimitHint");
      optionName = "UME_CONTEXT_CONFIG_MEMORY_LIMIT_HINT";
      // ULL keeps hints above the signed 64-bit range valid C.
      value = ".memoryLimitHint=" + toText(config.memoryLimitHint) + "ULL";
      break;
    case UME_CONTEXT_CONFIG_PERSISTENT_BINARY:
      variable = named("isPersistentBinary");
      optionName = "UME_CONTEXT_CONFIG_PERSISTENT_BINARY";
      value = ".isPersistentBinary=" + toText(uint32_t{config.isPersistentBinary});
      break;
    // An unknown option refuses the whole call.
    default: return refuseConfig("Unknown config option provided: %ld", static_cast<long>(fieldWord(config.option)));
  }
  // Each accepted record becomes one declaration {option, designated value}, and its address joins
  // the pointer array.
  declareStruct(s, "UmeContext_Config_t", variable, {optionName, value});
  elements.push_back("&" + variable);
  return UME_SUCCESS;
}

// The records (with an empty line after each when asked) and the
// null-terminated pointer array; its name comes back in array.
Ume_ErrorHandle_t writeContextConfigList(Saver& saver, const SaverContext& context, const UmeContext_Config_t** config,
                                         bool blankLines, CodeStream& s, std::string& array) {
  std::vector<std::string> elements;
  // Walks the null-terminated list; a null list writes no records. The first refusal stops the
  // walk and returns its status, so the array is never declared.
  for (const UmeContext_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    if (const Ume_ErrorHandle_t status = writeContextConfig(saver, context, **entry, elements, s)) return status;
    if (blankLines) s.writeBlankLine();
  }
  elements.push_back("NULL");
  // The array is declared after its records, so each &variable in it refers to an earlier
  // declaration. Example: two records give {&<a>, &<b>, NULL}, and no records give {NULL}.
  array = saver.makeVariableName(context.name() + "_config");
  declareArray(s, "const UmeContext_Config_t*", array, elements);
  return UME_SUCCESS;
}

}  // namespace

Ume_ErrorHandle_t recordContextCreate(Saver& saver, SaverContext& context, Ume_BackendHandle_t backend,
                                      Ume_DeviceHandle_t device, const UmeContext_Config_t** config) {
  RecordedBlock block(saver, UME_CONTEXT_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  std::string array;
  // The records are checked and written first, so a refused config returns before block.finish
  // writes any call.
  if (const Ume_ErrorHandle_t status = writeContextConfigList(saver, context, config, true, block.stream(), array)) {
    return status;
  }
  // The handle variable bears the context name itself, and its address is the call's out argument.
  declareVariable(block.stream(), "Ume_ContextHandle_t", context.name());
  std::string backendText;
  std::string deviceText;
  // resolveBackend and resolveDevice fill the argument text. A nonzero status returns before
  // block.finish is reached.
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, backendText)) return status;
  if (const Ume_ErrorHandle_t status = resolveDevice(saver, device, deviceText)) return status;
  return block.finish("contextCreate", {backendText, deviceText, array, "&" + context.name()});
}

Ume_ErrorHandle_t recordContextCreateFromBinary(Saver& saver, SaverContext& context, Ume_BackendHandle_t backend,
                                                Ume_DeviceHandle_t device, const UmeContext_Config_t** config,
                                                const void* binary, Ume_ContextBinarySize_t binarySize,
                                                Ume_ProfileHandle_t profile) {
  RecordedBlock block(saver, UME_CONTEXT_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  CodeStream& s = block.stream();
  // profileText returns text with no status, so it cannot stop the call.
  const std::string profileArg = profileText(saver, profile);
  std::string backendText;
  std::string deviceText;
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, backendText)) return status;
  if (const Ume_ErrorHandle_t status = resolveDevice(saver, device, deviceText)) return status;
  // The records go into a stream of their own: in the block they follow
  // the handle and the binary, but they are checked before any payload.
  CodeStream records(s.indentWidth());
  std::string array;
  // blankLines is false here, so the spliced records sit without empty lines between them.
  if (const Ume_ErrorHandle_t status = writeContextConfigList(saver, context, config, false, records, array)) {
    return status;
  }
  declareVariable(s, "Ume_ContextHandle_t", context.name());
  std::string binaryText = "NULL";
  if (binary != nullptr) {
    binaryText = context.name() + "_binary";
    // The replay program reads the binary back with fread from the stream named fp, in the same
    // order it is written to the data file here. A binarySize of 0 declares one element and reads
    // none.
    declareStaticArrayFromData(s, "uint8_t", binaryText, 1, binarySize, "fp");
    // writeData runs only after every check has passed, so a refused call adds no payload bytes. A
    // failed write maps to the create-from-binary error.
    if (!saver.writeData(binary, 1, binarySize)) {
      saverLog(UME_LOG_LEVEL_ERROR,
               "Failed to write context binary to disk, ensure binaryBufferSize matches the actual buffer size.");
      return UME_CONTEXT_ERROR_CREATE_FROM_BINARY;
    }
  }
  const std::string recordsText = records.str(false);
  // The record names are copied into the block's own list, so the duplicate-declaration check also
  // covers records written in the side stream.
  for (const std::string& name : records.declaredNames()) s.noteDeclared(name);
  // writeRaw adds no indent. The side stream was built with the same width, so its lines are
  // already indented.
  s.writeRaw(recordsText);
  return block.finish("contextCreateFromBinary", {backendText, deviceText, array, binaryText, toText(binarySize),
                                                  "&" + context.name(), profileArg});
}

Ume_ErrorHandle_t recordContextSetConfig(Saver& saver, SaverContext& context, const UmeContext_Config_t** config) {
  RecordedBlock block(saver, UME_CONTEXT_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  std::string array;
  if (const Ume_ErrorHandle_t status = writeContextConfigList(saver, context, config, true, block.stream(), array)) {
    return status;
  }
  return block.finish("contextSetConfig", {context.name(), array});
}

Ume_ErrorHandle_t recordContextGetBinarySize(Saver& saver, SaverContext& context, Ume_ContextBinarySize_t* size) {
  RecordedBlock block(saver, UME_CONTEXT_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  // A null out pointer is passed as NULL and declares nothing.
  std::string sizeArg = "NULL";
  std::string sizeName;
  if (size != nullptr) {
    // A counter per call, so a second query declares a variable of its own.
    sizeName = saver.makeVariableName(context.name() + "_binaryBufferSize");
    declareVariable(block.stream(), "Ume_ContextBinarySize_t", sizeName);
    sizeArg = "&" + sizeName;
  }
  // The name is kept aside and stored on the context only when finish returns
  // kRecordedWithoutOutputs, so a failed block leaves the earlier name in place.
  std::string kept = sizeName;
  const Ume_ErrorHandle_t status =
      block.finish("contextGetBinarySize", {context.name(), sizeArg}, kRecordedWithoutOutputs);
  // A swap, which cannot fail once the block is written.
  if (status == kRecordedWithoutOutputs && !kept.empty()) context.binaryBufferSizeName.swap(kept);
  return status;
}

Ume_ErrorHandle_t recordContextGetBinary(Saver& saver, SaverContext& context, void*, Ume_ContextBinarySize_t bufferSize,
                                         Ume_ContextBinarySize_t* written) {
  RecordedBlock block(saver, UME_CONTEXT_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  CodeStream& s = block.stream();
  std::string writtenArg = "NULL";
  if (written != nullptr) {
    const std::string writtenName = saver.makeVariableName(context.name() + "_writtenBufferSize");
    declareVariable(s, "Ume_ContextBinarySize_t", writtenName);
    writtenArg = "&" + writtenName;
  }
  // The size is the variable declared by the last recorded binary-size query when there is one;
  // otherwise it is the bufferSize value as a literal.
  const std::string sizeText =
      context.binaryBufferSizeName.empty() ? toText(uint64_t{bufferSize}) : context.binaryBufferSizeName;
  const std::string buffer = saver.makeVariableName(context.name() + "_buffer");
  const std::string file = saver.makeVariableName(context.name() + "_fp");
  // The caller's buffer pointer is never used. The replay program allocates its own buffer of the
  // same size expression, fills it through the call, writes it to <context>.bin and frees it.
  writeMalloc(s, "uint8_t*", buffer, sizeText);
  // The call line goes in the middle of this block, before the file lines.
  s.writeApiCall("VALIDATE", "error", "interface", "contextGetBinary", {context.name(), buffer, sizeText, writtenArg});
  writeFopen(s, file, context.name() + ".bin", "wb");
  writeFwrite(s, buffer, 1, sizeText, file);
  writeFclose(s, file);
  writeFree(s, buffer);
  // finishWithoutCall is used because the block already holds its call line.
  return block.finishWithoutCall(kRecordedWithoutOutputs);
}

Ume_ErrorHandle_t recordContextFree(Saver& saver, SaverContext& context, Ume_ProfileHandle_t profile) {
  RecordedBlock block(saver, UME_CONTEXT_ERROR_INVALID_ARGUMENT, kContextWriteFailed);
  // Only the handle and the profile text are written; no variables are declared.
  return block.finish("contextFree", {context.name(), profileText(saver, profile)});
}

}  // namespace ume::saver
