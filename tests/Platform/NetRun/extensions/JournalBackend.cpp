// A backend library for the runner's extension tests: it executes nothing
// and journals every API call the runner makes, with the custom configs it
// is given, beside the lines other libraries append through
// UmeJournal_append. Custom configs are read as one uint32 tag.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "api/UmeInterface.h"
#include "common/EntryBoundary.hpp"

// Stands in for a runtime backend. Each API entry appends one line to a process-wide text journal
// and succeeds with fixed handle values, and no graph is ever run. Lines from the runner's calls,
// which arrive through the table makeProvider builds, share one mutex-guarded string with lines
// other libraries push through UmeJournal_append, so the journal keeps the order in which the
// appends happened. UmeJournal_take copies the journal out and empties it, so a test can read each
// run's lines on their own. The entries that create tensors, add nodes, list profile events or
// read error text journal nothing.
#define JOURNAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Every read and write of g_journal goes through this lock, both from the api entries and from the
// two exported journal functions.
std::mutex g_mutex;
std::string g_journal;

void append(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Each entry ends with a newline, so a take returns whole lines in append order.
  g_journal += line + "\n";
}

// " [option:tag ...]" for a null-terminated config list; "" for none.
template <typename Config>
std::string configText(const Config** configs) {
  // A null list prints nothing, while a list whose first entry is null prints " []".
  if (configs == nullptr) return "";
  std::string text = " [";
  for (size_t i = 0; configs[i] != nullptr; ++i) {
    char entry[32];
    // customConfig is read as a pointer to one uint32, and a null one prints tag 0.
    const auto* tag = static_cast<const uint32_t*>(configs[i]->customConfig);
    // Example: a second entry with option 7 and tag 0xB1 gives " 7:b1". At most a space, ten
    // digits, a colon and eight hex digits are written, which fits the 32-byte buffer.
    std::snprintf(entry, sizeof entry, "%s%u:%x", i == 0 ? "" : " ", static_cast<unsigned>(configs[i]->option),
                  tag != nullptr ? *tag : 0u);
    text += entry;
  }
  return text + "]";
}

Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t, const UmeBackend_Config_t** config, Ume_BackendHandle_t* backend) {
  append("api backendCreate" + configText(config));
  *backend = 0xB;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t, const char* path, const char*, const char*) {
  append(std::string("api backendRegisterOpPackage ") + path);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t) {
  append("api backendFree");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t deviceCreate(Ume_LogHandle_t, const UmeDevice_Config_t** config, Ume_DeviceHandle_t* device) {
  append("api deviceCreate" + configText(config));
  *device = 0xD;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t deviceFree(Ume_DeviceHandle_t) {
  append("api deviceFree");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextCreate(Ume_BackendHandle_t, Ume_DeviceHandle_t device, const UmeContext_Config_t** config,
                                Ume_ContextHandle_t* context) {
  // The device handle prints in decimal, so the 0xD that deviceCreate hands out appears as "device
  // 13".
  append("api contextCreate device " + std::to_string(device) + configText(config));
  *context = 0xC;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t contextFree(Ume_ContextHandle_t, Ume_ProfileHandle_t) {
  append("api contextFree");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t, const char* name, const UmeGraph_Config_t** config,
                              Ume_GraphHandle_t* graph) {
  append(std::string("api graphCreate ") + name + configText(config));
  *graph = 0x6;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t, const UmeGraph_Config_t** config) {
  append("api graphSetConfig" + configText(config));
  return UME_SUCCESS;
}

Ume_ErrorHandle_t tensorCreateGraphTensor(Ume_GraphHandle_t, Ume_Tensor_t* tensor) {
  // Ids start at 1 and keep growing across every graph and call while the library stays loaded; no
  // line is journaled.
  static uint32_t nextId = 1;
  tensor->v1.id = nextId++;
  return UME_SUCCESS;
}

// Accepts every node without journaling it.
Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t, Ume_OpConfig_t) { return UME_SUCCESS; }

Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t, Ume_ProfileHandle_t, Ume_SignalHandle_t) {
  append("api graphFinalize");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t, const Ume_Tensor_t*, uint32_t, Ume_Tensor_t*, uint32_t,
                               Ume_ProfileHandle_t, Ume_SignalHandle_t) {
  append("api graphExecute");
  return UME_SUCCESS;
}

Ume_ErrorHandle_t profileCreate(Ume_BackendHandle_t, UmeProfile_Level_t level, Ume_ProfileHandle_t* profile) {
  append("api profileCreate level " + std::to_string(level));
  *profile = 0xF;
  return UME_SUCCESS;
}

// A profile without events.
Ume_ErrorHandle_t profileGetEvents(Ume_ProfileHandle_t, const UmeProfile_EventId_t** events, uint32_t* count) {
  *events = nullptr;
  *count = 0;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t profileFree(Ume_ProfileHandle_t) {
  append("api profileFree");
  return UME_SUCCESS;
}

// Every error handle maps to the same fixed text.
Ume_ErrorHandle_t errorGetMessage(Ume_ErrorHandle_t, const char** message) {
  *message = "journal backend error";
  return UME_SUCCESS;
}

// The journal's lines need memory: a line that cannot be made is dropped
// and the call answers as it would have, since the backend itself holds
// nothing; no exception leaves an entry.
struct DropLine {
  // Both outcomes map to UME_SUCCESS, so a journal line that fails never becomes an error the
  // runner sees.
  static Ume_ErrorHandle_t memory() noexcept { return UME_SUCCESS; }
  static Ume_ErrorHandle_t other() noexcept { return UME_SUCCESS; }
};

UmeInterface_t makeProvider() {
  UmeInterface_t provider{};
  provider.backendId = 99;
  provider.providerName = "JOURNAL";
  // The entry points go into the versioned member named by the macro. Each one is wrapped by
  // AtBoundary with DropLine as its failure policy.
  auto& api = provider.UME_INTERFACE_VER_NAME;
  api.backendCreate = ume::AtBoundary<&backendCreate, DropLine>::call;
  api.backendRegisterOpPackage = ume::AtBoundary<&backendRegisterOpPackage, DropLine>::call;
  api.backendFree = ume::AtBoundary<&backendFree, DropLine>::call;
  api.deviceCreate = ume::AtBoundary<&deviceCreate, DropLine>::call;
  api.deviceFree = ume::AtBoundary<&deviceFree, DropLine>::call;
  api.contextCreate = ume::AtBoundary<&contextCreate, DropLine>::call;
  api.contextFree = ume::AtBoundary<&contextFree, DropLine>::call;
  api.graphCreate = ume::AtBoundary<&graphCreate, DropLine>::call;
  api.graphSetConfig = ume::AtBoundary<&graphSetConfig, DropLine>::call;
  api.tensorCreateGraphTensor = ume::AtBoundary<&tensorCreateGraphTensor, DropLine>::call;
  api.graphAddNode = ume::AtBoundary<&graphAddNode, DropLine>::call;
  api.graphFinalize = ume::AtBoundary<&graphFinalize, DropLine>::call;
  api.graphExecute = ume::AtBoundary<&graphExecute, DropLine>::call;
  api.profileCreate = ume::AtBoundary<&profileCreate, DropLine>::call;
  api.profileGetEvents = ume::AtBoundary<&profileGetEvents, DropLine>::call;
  api.profileFree = ume::AtBoundary<&profileFree, DropLine>::call;
  api.errorGetMessage = ume::AtBoundary<&errorGetMessage, DropLine>::call;
  return provider;
}

}  // namespace

JOURNAL_EXPORT Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providers, uint32_t* count) {
  // Built on the first call only. The statics keep the table and the one-entry list alive after
  // return, because the out-pointer refers to them.
  static const UmeInterface_t provider = makeProvider();
  static const UmeInterface_t* list[] = {&provider};
  *providers = list;
  *count = 1;
  return UME_SUCCESS;
}

// Lines from other libraries join the same journal, interleaved with the api lines in the order
// they arrive.
JOURNAL_EXPORT void UmeJournal_append(const char* line) { append(line); }

// The journal so far; emptied by the call.
JOURNAL_EXPORT void UmeJournal_take(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Text beyond size - 1 bytes is not copied, and the whole journal is cleared either way. Holding
  // the lock keeps an append from landing between the copy and the clear.
  std::snprintf(buffer, size, "%s", g_journal.c_str());
  g_journal.clear();
}
