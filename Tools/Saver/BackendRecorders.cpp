// Blocks of the backend calls and of propertyHasCapability. Backend handles
// are replayed by the variable their backendCreate block declared.
#include <string>
#include <vector>

#include "Tools/Saver/CodeStream.hpp"
#include "Tools/Saver/CodeText.hpp"
#include "Tools/Saver/OpConfigWriter.hpp"
#include "Tools/Saver/RecordedBlock.hpp"
#include "Tools/Saver/RecorderHandles.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "common/RecordFields.hpp"

namespace ume::saver {

namespace {

// These values only choose the error message when a custom config arrives with a backend ID set.
constexpr uint32_t kSaverBackendIdValue = 2;
constexpr uint32_t kCpuBackendIdValue = 3;

// One backend config record: its declaration and its element of the list.
Ume_ErrorHandle_t writeBackendConfig(Saver& saver, const UmeBackend_Config_t& config,
                                     std::vector<std::string>& elements, CodeStream& s) {
  std::string variable;
  // Each case either declares a variable and breaks so that it is appended, or returns without
  // appending anything.
  switch (fieldWord(config.option)) {
    case UME_BACKEND_CONFIG_OPTION_CUSTOM:
      // A null custom config is recorded as NULL, so replay passes what the call passed.
      if (config.customConfig == nullptr) {
        variable = saver.makeVariableName("backendConfig_customConfig");
        declareStruct(s, "UmeBackend_Config_t", variable, {"UME_BACKEND_CONFIG_OPTION_CUSTOM", ".customConfig=NULL"});
        break;
      }
      // With no backend ID the record is skipped with a warning but the list still succeeds, just
      // without this element.
      if (saver.getBackendId() == 0) {
        warnCustomConfigWithoutBackendId();
        return UME_SUCCESS;
      }
      if (saver.getBackendId() == kSaverBackendIdValue) {
        saverLog(UME_LOG_LEVEL_ERROR,
                 "Saver backend ID was provided and a custom config was passed to UmeBackend_Initialize(). Saver "
                 "does not support custom configs.");
      } else if (saver.getBackendId() == kCpuBackendIdValue) {
        saverLog(UME_LOG_LEVEL_ERROR,
                 "CPU backend ID was provided and a custom config was passed to UmeBackend_Initialize(). CPU does "
                 "not support custom configs.");
      } else {
        saverLog(UME_LOG_LEVEL_ERROR, "Unknown backend ID provided: %ld", static_cast<long>(saver.getBackendId()));
      }
      // Any nonzero backend ID refuses the whole list; the messages only differ in the reason they
      // give.
      return UME_BACKEND_ERROR_INVALID_ARGUMENT;
    case UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING:
      variable = saver.makeVariableName("backendConfig_errorConfig");
      // The level is written as an integer and cast back to the enum type in the generated code.
      declareStruct(s, "UmeBackend_Config_t", variable,
                    {"UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING",
                     ".errorConfig={(Ume_ErrorReportingLevel_t)" +
                         toText(static_cast<int32_t>(fieldWord(config.errorConfig.reportingLevel))) + ", " +
                         toText(config.errorConfig.storageLimit) + "}"});
      break;
    case UME_BACKEND_CONFIG_OPTION_PLATFORM:
      variable = saver.makeVariableName("backendConfig_platformOption");
      declareStruct(s, "UmeBackend_Config_t", variable,
                    {"UME_BACKEND_CONFIG_OPTION_PLATFORM", ".platformOption=" + cStringLiteral(config.platformOption)});
      break;
    default:
      saverLog(UME_LOG_LEVEL_ERROR, "Unknown config option provided: %ld", static_cast<long>(fieldWord(config.option)));
      return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  }
  // The element is a pointer to the record just declared.
  elements.push_back("&" + variable);
  return UME_SUCCESS;
}

// The config records of a list and the elements of its null-terminated
// array; the array itself is declared by the caller, whose names come first.
Ume_ErrorHandle_t writeBackendConfigRecords(Saver& saver, const UmeBackend_Config_t** config, CodeStream& s,
                                            std::vector<std::string>& elements) {
  // A null list pointer gives a list holding only NULL. On a refused record the loop stops and its
  // status is returned, so no terminator is added.
  for (const UmeBackend_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    s.writeBlankLine();
    const Ume_ErrorHandle_t status = writeBackendConfig(saver, **entry, elements, s);
    if (status != UME_SUCCESS) return status;
  }
  // Mirrors the API's null-terminated array.
  elements.push_back("NULL");
  s.writeBlankLine();
  return UME_SUCCESS;
}

}  // namespace

Ume_ErrorHandle_t recordPropertyHasCapability(Saver& saver, UmeProperty_Key_t key) {
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  const Ume_ErrorHandle_t status =
      block.finish("propertyHasCapability", {"(UmeProperty_Key_t)" + toText(uint32_t{key})});
  // Success is reported as kRecordedWithoutOutputs instead of UME_SUCCESS, as
  // backendGetSupportedOperations does below.
  return status == UME_SUCCESS ? kRecordedWithoutOutputs : status;
}

Ume_ErrorHandle_t recordBackendCreate(Saver& saver, const UmeBackend_Config_t** config, Ume_BackendHandle_t* backend) {
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  CodeStream& s = block.stream();
  // The records come first: a refused record must not cost a backend name.
  std::vector<std::string> elements;
  if (const Ume_ErrorHandle_t status = writeBackendConfigRecords(saver, config, s, elements); status != UME_SUCCESS) {
    return status;
  }
  const std::string name = saver.makeVariableName("backend");
  // The array's name is made from the backend's variable name, which is reserved first.
  const std::string array = saver.makeVariableName(name + "_config");
  declareArray(s, "const UmeBackend_Config_t*", array, elements);
  declareVariable(s, "Ume_BackendHandle_t", name);
  // The handle's entry exists before the block is written, so nothing can
  // fail after it; a refused block takes it back.
  const uint64_t handle = saver.nextBackendHandle;
  // The handle number is reserved here but only advanced after a successful finish, so a refused
  // block does not use up a number.
  saver.backendNames.emplace(handle, name);
  const Ume_ErrorHandle_t status = block.finish("backendCreate", {"loghandle", array, "&" + name});
  if (status != UME_SUCCESS) {
    saver.backendNames.erase(handle);
    return status;
  }
  ++saver.nextBackendHandle;
  *backend = handle;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t recordBackendSetConfig(Saver& saver, Ume_BackendHandle_t backend,
                                         const UmeBackend_Config_t** config) {
  std::string name;
  // The handle is resolved before the block exists, so an unknown handle writes nothing.
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, name); status != UME_SUCCESS) return status;
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  CodeStream& s = block.stream();
  std::vector<std::string> elements;
  if (const Ume_ErrorHandle_t status = writeBackendConfigRecords(saver, config, s, elements); status != UME_SUCCESS) {
    return status;
  }
  const std::string array = saver.makeVariableName(name + "_config");
  declareArray(s, "const UmeBackend_Config_t*", array, elements);
  return block.finish("backendSetConfig", {name, array});
}

Ume_ErrorHandle_t recordBackendRegisterOpPackage(Saver& saver, Ume_BackendHandle_t backend, const char* libraryPath,
                                                 const char* providerSymbol, const char* target) {
  std::string name;
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, name); status != UME_SUCCESS) return status;
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  return block.finish("backendRegisterOpPackage",
                      {name, cStringLiteral(libraryPath), cStringLiteral(providerSymbol), cStringLiteral(target)});
}

Ume_ErrorHandle_t recordBackendGetSupportedOperations(Saver& saver, Ume_BackendHandle_t backend,
                                                      uint32_t* numOperations,
                                                      const UmeBackend_OperationName_t** operations) {
  std::string name;
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, name); status != UME_SUCCESS) return status;
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  CodeStream& s = block.stream();
  // NULL stays when the caller passed null, so replay asks for the same outputs as the recorded
  // call.
  std::string count = "NULL";
  std::string list = "NULL";
  if (numOperations != nullptr) {
    const std::string variable = saver.makeVariableName("numOperations");
    declareVariable(s, "uint32_t", variable);
    count = "&" + variable;
  }
  if (operations != nullptr) {
    const std::string variable = saver.makeVariableName("operations");
    declareVariable(s, "const UmeBackend_OperationName_t*", variable);
    list = "&" + variable;
  }
  const Ume_ErrorHandle_t status = block.finish("backendGetSupportedOperations", {name, count, list});
  return status == UME_SUCCESS ? kRecordedWithoutOutputs : status;
}

Ume_ErrorHandle_t recordBackendValidateOpConfig(Saver& saver, Ume_BackendHandle_t backend,
                                                const Ume_OpConfig_t& opConfig) {
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  const std::string variable = opConfigVariableName(saver, opConfig);
  // Any nonzero status from writeOpConfig is returned as it is.
  if (const uint64_t status = writeOpConfig(saver, opConfig, variable, block.stream(), nullptr)) return status;
  std::string name;
  // A refusal here also takes back the payload the op config's tensors appended.
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, name); status != UME_SUCCESS) return status;
  return block.finish("backendValidateOpConfig", {name, variable});
}

Ume_ErrorHandle_t recordBackendFree(Saver& saver, Ume_BackendHandle_t backend) {
  std::string name;
  if (const Ume_ErrorHandle_t status = resolveBackend(saver, backend, name); status != UME_SUCCESS) return status;
  RecordedBlock block(saver, UME_BACKEND_ERROR_INVALID_ARGUMENT, kBackendWriteFailed);
  if (const Ume_ErrorHandle_t status = block.finish("backendFree", {name}); status != UME_SUCCESS) {
    return status;
  }
  // The name is dropped only after backendFree is written, so later calls with this handle fail in
  // resolveBackend. Failing here reports an error even though the block is already written.
  if (saver.backendNames.erase(backend) == 0) {
    saverLog(UME_LOG_LEVEL_ERROR, "Could not free backend handle");
    return kBackendWriteFailed;
  }
  return UME_SUCCESS;
}

}  // namespace ume::saver
