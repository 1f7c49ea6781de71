// libUmeSaver.so as an application sees it: loaded by path, driven through
// its provider record. Each test loads a fresh copy, so the saver's
// singleton and its files start anew.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Tools/Saver/UmeSaver.h"
#include "api/Ume.h"
#include "support/ReplayBuild.hpp"
#include "support/SaverTestSupport.hpp"
#include "support/Watchdog.hpp"

namespace ume::saver {
namespace {

using test::LogCapture;
using test::readFile;
using test::ScratchDirectory;

// Each test dlopens the saver library, resolves its two exported entry points, copies the only
// provider's function table into api, and sets the output directory to an out subdirectory of the
// scratch directory. TearDown closes the library again. Tests call table slots and check return
// codes, captured log lines and the files on disk. The generated program is read only after
// unload, because unloading is what writes its footer (UnloadingClosesTheProgramWithItsFooter).
// Two tests go further: they compile that program against a stub backend, and one of them also
// runs it.
class SaverLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    LogCapture::lines().clear();
    // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here in SetUp
    // rather than at a later call.
    m_library = dlopen(UME_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_library, "UmeInterface_getProviders"));
    initialize = reinterpret_cast<UmeSaver_InitializeFn_t>(dlsym(m_library, "UmeSaver_initialize"));
    ASSERT_NE(getProviders, nullptr);
    ASSERT_NE(initialize, nullptr);
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
    // The library must offer exactly one provider, and list[0] is used without further checks.
    ASSERT_EQ(count, 1u);
    provider = list[0];
    // The table is copied by value, so api stays usable while the library is loaded, but not after
    // unload.
    api = provider->UME_INTERFACE_VER_NAME;
    UmeSaver_Config_t directory{};
    directory.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
    directory.outputDirectory = outputDirectory.c_str();
    const UmeSaver_Config_t* config[] = {&directory, nullptr};
    // Setting the directory does not create it: SlotsThatNeverOpenTheFilesCreateNone finds no out
    // directory afterwards.
    ASSERT_EQ(initialize(config), UME_SUCCESS);
  }
  void TearDown() override { unload(); }

  void unload() {
    if (m_library != nullptr) dlclose(m_library);
    m_library = nullptr;
  }
  // The log goes through the library's own logCreate. Handle 1 is expected because this is the
  // first log created in a freshly loaded copy.
  void captureLog() {
    Ume_LogHandle_t handle = 0;
    ASSERT_EQ(api.logCreate(LogCapture::callback, UME_LOG_LEVEL_DEBUG, &handle), UME_SUCCESS);
    EXPECT_EQ(handle, 1u);
  }
  // Checks only the model file, as the sign that the output pair has been opened.
  bool filesExist() const { return std::filesystem::exists(outputDirectory + "/saver_output.c"); }

  ScratchDirectory dir;
  // Initialised from dir, so it depends on dir being declared, and therefore constructed, before
  // it.
  const std::string outputDirectory = dir / "out";
  UmeInterface_GetProvidersFn_t getProviders = nullptr;
  UmeSaver_InitializeFn_t initialize = nullptr;
  const UmeInterface_t* provider = nullptr;
  UME_INTERFACE_VER_TYPE api{};

private:
  void* m_library = nullptr;
};

// Besides the record's fields, getProviders must reject a null list pointer and a null count
// pointer. The backend version reported by the slot agrees with the record's minor version of 1.
// rfind with position 0 is a prefix test, so a build id such as v1.1.0.x passes.
TEST_F(SaverLibraryTest, ProviderRecord) {
  EXPECT_EQ(provider->backendId, 2u);
  EXPECT_STREQ(provider->providerName, "SAVER_ORU_NEXO");
  const Ume_ApiVersion_t v = provider->apiVersion;
  EXPECT_EQ(std::vector<uint32_t>({v.coreApiVersion.major, v.coreApiVersion.minor, v.coreApiVersion.patch,
                                   v.backendApiVersion.major, v.backendApiVersion.minor, v.backendApiVersion.patch}),
            std::vector<uint32_t>({2, 12, 0, 1, 1, 0}));
  const UmeInterface_t** list = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(getProviders(nullptr, &count), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(getProviders(&list, nullptr), UME_COMMON_ERROR_INVALID_ARGUMENT);
  Ume_ApiVersion_t version{};
  ASSERT_EQ(api.backendGetApiVersion(&version), UME_SUCCESS);
  EXPECT_EQ(version.backendApiVersion.minor, 1u);
  const char* buildId = nullptr;
  ASSERT_EQ(api.backendGetBuildId(&buildId), UME_SUCCESS);
  EXPECT_EQ(std::string(buildId).rfind("v1.1.0.", 0), 0u) << buildId;
}

struct SlotCase {
  const char* label;
  std::function<Ume_ErrorHandle_t(const UME_INTERFACE_VER_TYPE&)> call;
  Ume_ErrorHandle_t expected;
  // The message is matched as a substring of any captured line.
  const char* message;  // logged at error level, or null
};

// Slots that refuse before they touch the output files, or never open them.
TEST_F(SaverLibraryTest, SlotsThatNeverOpenTheFilesCreateNone) {
  // The log is created through the table before any case runs, so each case's error line is
  // captured.
  captureLog();
  // Descriptors of kinds 0 and 2 with no payload, used to reach the kind checks in the descriptor
  // slots.
  const UmeGraph_Descriptor_t kind0{0, nullptr};
  const UmeGraph_Descriptor_t kind2{2, nullptr};
  const UmeGraph_Descriptor_t* list0[] = {&kind0};
  const UmeGraph_Descriptor_t* list2[] = {&kind2};
  const UmeGraph_Descriptor_t* nullFirst[] = {nullptr};
  const SlotCase cases[] = {
      {"backendCreate without out-pointer", [](auto& a) { return a.backendCreate(0, nullptr, nullptr); }, 4004,
       "Provided backend handle pointer is NULL"},
      {"context tensor without tensor", [](auto& a) { return a.tensorCreateContextTensor(1, nullptr); }, 7004,
       "Provided tensor ptr is NULL"},
      {"graph tensor without tensor", [](auto& a) { return a.tensorCreateGraphTensor(1, nullptr); }, 7004,
       "Provided tensor ptr is NULL"},
      {"backendGetApiVersion null", [](auto& a) { return a.backendGetApiVersion(nullptr); }, 4004, nullptr},
      {"backendGetBuildId null", [](auto& a) { return a.backendGetBuildId(nullptr); }, 4004, nullptr},
      {"graphExecuteAsync",
       [](auto& a) { return a.graphExecuteAsync(1, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr); }, 1000, nullptr},
      {"memRegister", [](auto& a) { return a.memRegister(1, nullptr, 0, nullptr); }, 1000, nullptr},
      {"memDeregister", [](auto& a) { return a.memDeregister(nullptr, 0); }, 1000, nullptr},
      {"deviceFreePlatformInfo", [](auto& a) { return a.deviceFreePlatformInfo(0, nullptr); }, 1000, nullptr},
      {"signalCreate", [](auto& a) { return a.signalCreate(1, nullptr); }, 1000, nullptr},
      {"signalSetConfig", [](auto& a) { return a.signalSetConfig(1, nullptr); }, 1000, nullptr},
      {"signalTrigger", [](auto& a) { return a.signalTrigger(1); }, 1000, nullptr},
      {"signalFree", [](auto& a) { return a.signalFree(1); }, 1000, nullptr},
      {"descriptors of graph 0", [&](auto& a) { return a.graphPrepareDescriptors(0, list0, 1); }, 6001, nullptr},
      {"descriptors null list", [](auto& a) { return a.graphPrepareDescriptors(1, nullptr, 1); }, 6000, nullptr},
      {"descriptors count 0", [&](auto& a) { return a.graphReleaseDescriptors(1, list0, 0); }, 6000, nullptr},
      {"descriptors null first", [&](auto& a) { return a.graphPrepareDescriptors(1, nullFirst, 1); }, 6000, nullptr},
      {"descriptors kind 0", [&](auto& a) { return a.graphPrepareDescriptors(1, list0, 1); }, 1000, nullptr},
      {"descriptors kind 2", [&](auto& a) { return a.graphReleaseDescriptors(1, list2, 1); }, 6000, nullptr},
  };
  // Log cleared per case so a message must come from this call.
  for (const SlotCase& c : cases) {
    LogCapture::lines().clear();
    EXPECT_EQ(c.call(api), c.expected) << c.label;
    if (c.message != nullptr) {
      EXPECT_TRUE(LogCapture::contains(c.message)) << c.label;
    }
  }
  // Checked before errorGetMessage, because that call does open the files, as the next two lines
  // show.
  EXPECT_FALSE(std::filesystem::exists(outputDirectory));

  EXPECT_EQ(api.errorGetMessage(UME_SUCCESS, nullptr), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(filesExist());
}

// Handle checks of the opening slots, in their order and with their codes
// (including the context/graph code pairs that differ between slots).
TEST_F(SaverLibraryTest, HandleChecks) {
  // unknown is a non-zero handle that no create call has returned, so it passes the null check and
  // fails the lookup. Null and unknown handles can get different codes in the same slot, for
  // example graphCreate answers 5002 for a null context and 6001 for an unknown one. For
  // graphGetProperty, an empty list succeeds while key 1 and key 0 each give their own code.
  captureLog();
  const uint64_t unknown = 0x1234;
  const char* kNullContext = "Provided context handle is NULL";
  const char* kNoContext = "No context associated with the provided handle";
  const char* kNullGraph = "Provided graph handle is NULL";
  const char* kNoGraph = "No graph associated with the provided handle";
  const char* kNullProfile = "Provided profile handle is NULL";
  const char* kNoProfile = "No profile associated with the provided handle";
  const char* kNullDevice = "Provided device handle is NULL";
  const char* kNoDevice = "No device associated with the provided handle";
  Ume_GraphHandle_t graph = 0;
  Ume_Tensor_t tensor{};
  tensor.version = UME_TENSOR_VERSION_1;
  Ume_ContextBinarySize_t size = 0;
  const UmeGraph_Property_t key0{0, nullptr};
  const UmeGraph_Property_t key1{1, nullptr};
  const UmeGraph_Property_t* props0[] = {&key0};
  const UmeGraph_Property_t* props1[] = {&key1};
  const UmeGraph_Property_t* propsEmpty[] = {nullptr};
  // contextFree and profileFree with an unknown handle expect the message with a trailing period,
  // a longer string than the shared constants, so those two checks also catch a change to that
  // exact line.
  const SlotCase cases[] = {
      {"contextCreate without out-pointer", [](auto& a) { return a.contextCreate(1, 0, nullptr, nullptr); }, 5000,
       "Provided context handle pointer is NULL"},
      {"contextCreateFromBinary without out-pointer",
       [](auto& a) { return a.contextCreateFromBinary(1, 0, nullptr, nullptr, 0, nullptr, 0); }, 5000,
       "Provided context handle pointer is NULL"},
      {"contextSetConfig null", [](auto& a) { return a.contextSetConfig(0, nullptr); }, 5002, kNullContext},
      {"contextSetConfig unknown", [&](auto& a) { return a.contextSetConfig(unknown, nullptr); }, 5002, kNoContext},
      {"contextGetBinarySize unknown", [&](auto& a) { return a.contextGetBinarySize(unknown, &size); }, 5002,
       kNoContext},
      {"contextGetBinary null", [&](auto& a) { return a.contextGetBinary(0, nullptr, 0, &size); }, 5002, kNullContext},
      {"contextFree null", [](auto& a) { return a.contextFree(0, 0); }, 5002, kNullContext},
      {"contextFree unknown", [&](auto& a) { return a.contextFree(unknown, 0); }, 5002,
       "No context associated with the provided handle."},
      {"graphCreate null context", [&](auto& a) { return a.graphCreate(0, "g", nullptr, &graph); }, 5002, kNullContext},
      {"graphCreate unknown context", [&](auto& a) { return a.graphCreate(unknown, "g", nullptr, &graph); }, 6001,
       kNoContext},
      {"graphRetrieve unknown context", [&](auto& a) { return a.graphRetrieve(unknown, "g", &graph); }, 6001,
       kNoContext},
      {"context tensor null context", [&](auto& a) { return a.tensorCreateContextTensor(0, &tensor); }, 6001,
       kNullContext},
      {"context tensor unknown context", [&](auto& a) { return a.tensorCreateContextTensor(unknown, &tensor); }, 5002,
       kNoContext},
      {"graph tensor null graph", [&](auto& a) { return a.tensorCreateGraphTensor(0, &tensor); }, 6001, kNullGraph},
      {"graph tensor unknown graph", [&](auto& a) { return a.tensorCreateGraphTensor(unknown, &tensor); }, 6001,
       kNoGraph},
      {"graphCreateSubgraph null", [&](auto& a) { return a.graphCreateSubgraph(0, "s", &graph); }, 6001, kNullGraph},
      {"graphSetConfig unknown", [&](auto& a) { return a.graphSetConfig(unknown, nullptr); }, 6001, kNoGraph},
      {"graphFinalize unknown", [&](auto& a) { return a.graphFinalize(unknown, 0, 0); }, 6001, kNoGraph},
      {"graphExecute null", [](auto& a) { return a.graphExecute(0, nullptr, 0, nullptr, 0, 0, 0); }, 6001, kNullGraph},
      {"graphGetProperty graph 0", [&](auto& a) { return a.graphGetProperty(0, props0); }, 6001, kNullGraph},
      {"graphGetProperty null list", [](auto& a) { return a.graphGetProperty(1, nullptr); }, 6000, nullptr},
      {"graphGetProperty empty list", [&](auto& a) { return a.graphGetProperty(1, propsEmpty); }, 0, nullptr},
      {"graphGetProperty key 1", [&](auto& a) { return a.graphGetProperty(1, props1); }, 6000, nullptr},
      {"graphGetProperty key 0", [&](auto& a) { return a.graphGetProperty(1, props0); }, 1000, nullptr},
      {"profileCreate without out-pointer", [](auto& a) { return a.profileCreate(1, 1, nullptr); }, 1004,
       "Provided profile handle pointer is NULL"},
      {"profileSetConfig null", [](auto& a) { return a.profileSetConfig(0, nullptr); }, 12000, kNullProfile},
      {"profileGetEvents unknown", [&](auto& a) { return a.profileGetEvents(unknown, nullptr, nullptr); }, 12000,
       kNoProfile},
      {"profileFree null", [](auto& a) { return a.profileFree(0); }, 12000, kNullProfile},
      {"profileFree unknown", [&](auto& a) { return a.profileFree(unknown); }, 12000,
       "No profile associated with the provided handle."},
      {"deviceCreate without out-pointer", [](auto& a) { return a.deviceCreate(0, nullptr, nullptr); }, 1004,
       "Provided device handle pointer is NULL"},
      {"deviceSetConfig null", [](auto& a) { return a.deviceSetConfig(0, nullptr); }, 14000, kNullDevice},
      {"deviceGetInfo unknown", [&](auto& a) { return a.deviceGetInfo(unknown, nullptr); }, 14000, kNoDevice},
      {"deviceFree unknown", [&](auto& a) { return a.deviceFree(unknown); }, 14000, kNoDevice},
      {"errorReserved1", [](auto& a) { return a.errorReserved1(0, nullptr); }, 1000, nullptr},
  };
  // Nothing is checked on disk here, since some of these slots may open the files.
  for (const SlotCase& c : cases) {
    LogCapture::lines().clear();
    EXPECT_EQ(c.call(api), c.expected) << c.label;
    if (c.message != nullptr) {
      EXPECT_TRUE(LogCapture::contains(c.message)) << c.label;
    }
  }
}

// initialize only stores the path and succeeds, and logCreate also succeeds. The first slot that
// opens the files answers UME_BACKEND_ERROR_CANNOT_INITIALIZE and logs that the path already
// exists. contextSetConfig(0, …) then gets the same code instead of its null-handle error, so the
// opening check comes before the handle check.
TEST_F(SaverLibraryTest, OpeningFailureAnswers4000AndRecordsNothing) {
  test::writeFile(dir / "plain", "x");
  UmeSaver_Config_t directory{};
  directory.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
  const std::string blocked = dir / "plain";
  directory.outputDirectory = blocked.c_str();
  const UmeSaver_Config_t* config[] = {&directory, nullptr};
  ASSERT_EQ(initialize(config), UME_SUCCESS);
  captureLog();
  EXPECT_EQ(api.errorGetMessage(0, nullptr), UME_BACKEND_ERROR_CANNOT_INITIALIZE);
  EXPECT_TRUE(LogCapture::contains(blocked + " already exists"));
  EXPECT_EQ(api.contextSetConfig(0, nullptr), UME_BACKEND_ERROR_CANNOT_INITIALIZE);
}

TEST_F(SaverLibraryTest, UnloadingClosesTheProgramWithItsFooter) {
  // This opens the files without recording any other call, so the program holds little besides
  // header and footer.
  ASSERT_EQ(api.errorGetMessage(0, nullptr), UME_COMMON_ERROR_NOT_SUPPORTED);
  unload();
  const std::string program = readFile(outputDirectory + "/saver_output.c");
  const std::string footerEnd = "   return error == 0 || error == UME_COMMON_ERROR_NOT_SUPPORTED ? 0 : error;\n}\n";
  ASSERT_GE(program.size(), footerEnd.size());
  EXPECT_EQ(program.substr(program.size() - footerEnd.size()), footerEnd);
  // find equals rfind only if the logFree block appears at most once, so unloading must not add a
  // second closing block.
  EXPECT_EQ(program.find("   if (logging) {\n     VALIDATE(error, interface.logFree(loghandle));"),
            program.rfind("   if (logging) {\n     VALIDATE(error, interface.logFree(loghandle));"));
  // The data file exists after unload even though no data was written.
  EXPECT_TRUE(std::filesystem::exists(outputDirectory + "/params.bin"));
}

// Before any logCreate, logFree and logSetLevel answer the initialization error. Levels 0 and 6
// are both rejected at creation.
TEST_F(SaverLibraryTest, LogEntries) {
  Ume_LogHandle_t handle = 0;
  EXPECT_EQ(api.logFree(1), UME_LOG_ERROR_INITIALIZATION);
  EXPECT_EQ(api.logSetLevel(1, UME_LOG_LEVEL_INFO), UME_LOG_ERROR_INITIALIZATION);
  EXPECT_EQ(api.logCreate(nullptr, static_cast<UmeLog_Level_t>(0), &handle), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api.logCreate(nullptr, static_cast<UmeLog_Level_t>(6), &handle), UME_LOG_ERROR_INVALID_ARGUMENT);
  // A null out-pointer installs nothing that could never be freed.
  EXPECT_EQ(api.logCreate(LogCapture::callback, UME_LOG_LEVEL_ERROR, nullptr), UME_LOG_ERROR_INVALID_ARGUMENT);
  // Still the initialization error, which shows that the rejected null out-pointer call installed
  // nothing.
  EXPECT_EQ(api.logFree(1), UME_LOG_ERROR_INITIALIZATION);

  // Two successful creates need two frees before logging stops: after the first free a slot error
  // is still logged, after the second nothing is, and a third free fails.
  ASSERT_EQ(api.logCreate(LogCapture::callback, UME_LOG_LEVEL_ERROR, &handle), UME_SUCCESS);
  ASSERT_EQ(api.logCreate(LogCapture::callback, UME_LOG_LEVEL_ERROR, &handle), UME_SUCCESS);
  EXPECT_EQ(api.logSetLevel(handle, UME_LOG_LEVEL_INFO), UME_SUCCESS);
  EXPECT_EQ(api.logSetLevel(handle, static_cast<UmeLog_Level_t>(9)), UME_LOG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api.logFree(handle), UME_SUCCESS);
  LogCapture::lines().clear();
  api.contextSetConfig(0, nullptr);
  EXPECT_TRUE(LogCapture::contains("Provided context handle is NULL")) << "one logCreate is still open";
  EXPECT_EQ(api.logFree(handle), UME_SUCCESS);
  LogCapture::lines().clear();
  api.contextSetConfig(0, nullptr);
  EXPECT_TRUE(LogCapture::lines().empty());
  EXPECT_EQ(api.logFree(handle), UME_LOG_ERROR_INITIALIZATION);
}

// Entries log under the saver's entry lock: one called back from that log
// callback answers UME_COMMON_ERROR_OPERATION_NOT_PERMITTED at once and
// records nothing, rather than waiting for its own thread. Once the callback
// has returned, the same call goes through.
struct CallbackEntry {
  const char* label;
  std::function<Ume_ErrorHandle_t(const UME_INTERFACE_VER_TYPE&)> call;
};

// The log callback is a plain function pointer with no user-data argument, so the entry to call
// and its answer pass through globals.
const UME_INTERFACE_VER_TYPE* g_calledBackApi = nullptr;
const CallbackEntry* g_calledBack = nullptr;
Ume_ErrorHandle_t g_calledBackAnswer = 0;

void callEntryFromLine(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
  LogCapture::callback(fmt, level, timestamp, args);
  const CallbackEntry* entry = g_calledBack;
  // Cleared before the call, because the entry's own refusal may log and re-enter this callback,
  // which must not call the entry again.
  g_calledBack = nullptr;  // once: the entry's own lines come back here
  if (entry != nullptr) g_calledBackAnswer = entry->call(*g_calledBackApi);
}

// Each entry is tried in turn from inside the callback of contextSetConfig(0, …). The outer call
// still gets its normal handle error, and the inner entry must come back as not permitted.
TEST_F(SaverLibraryTest, AnEntryCalledBackFromTheLogCallbackIsRefusedWithoutWaiting) {
  Ume_LogHandle_t log = 0;
  ASSERT_EQ(api.logCreate(callEntryFromLine, UME_LOG_LEVEL_DEBUG, &log), UME_SUCCESS);
  const CallbackEntry entries[] = {
      {"backendCreate",
       [](const UME_INTERFACE_VER_TYPE& a) {
         Ume_BackendHandle_t backend = 0;
         return a.backendCreate(1, nullptr, &backend);
       }},
      {"contextSetConfig", [](const UME_INTERFACE_VER_TYPE& a) { return a.contextSetConfig(0, nullptr); }},
      {"logSetLevel", [](const UME_INTERFACE_VER_TYPE& a) { return a.logSetLevel(1, UME_LOG_LEVEL_INFO); }},
      {"logCreate",
       [](const UME_INTERFACE_VER_TYPE& a) {
         Ume_LogHandle_t another = 0;
         return a.logCreate(LogCapture::callback, UME_LOG_LEVEL_DEBUG, &another);
       }},
  };
  g_calledBackApi = &api;
  for (const CallbackEntry& entry : entries) {
    SCOPED_TRACE(entry.label);
    g_calledBack = &entry;
    // A value no entry returns, so an entry that never ran is told apart from one that answered.
    g_calledBackAnswer = 0xFFFF;
    {
      // The watchdog is scoped to just the outer call, the only place where waiting on the entry
      // lock from the same thread could block.
      const ::ume::test::Watchdog watchdog(std::string("the saver's ") + entry.label + " from its log callback");
      // Logs "Provided context handle is NULL" under the entry lock.
      EXPECT_EQ(api.contextSetConfig(0, nullptr), UME_CONTEXT_ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(g_calledBack, nullptr) << "the line was never logged";
    EXPECT_EQ(g_calledBackAnswer, UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
  }
  // Outside the callback the same calls go through; only this backend
  // reaches the program.
  Ume_BackendHandle_t backend = 0;
  // The backendCreate refused inside the callback recorded nothing, so this is the only
  // backendCreate line in the program.
  EXPECT_EQ(api.backendCreate(1, nullptr, &backend), UME_SUCCESS);
  EXPECT_EQ(api.logSetLevel(log, UME_LOG_LEVEL_INFO), UME_SUCCESS);
  EXPECT_EQ(api.logFree(log), UME_SUCCESS);
  unload();
  const std::string program = readFile(outputDirectory + "/saver_output.c");
  const size_t first = program.find("interface.backendCreate(");
  ASSERT_NE(first, std::string::npos) << program;
  // Searching again from first + 1 proves there is no second occurrence.
  EXPECT_EQ(program.find("interface.backendCreate(", first + 1), std::string::npos) << program;
}

// A graph whose variable another declaration holds gets a numeric suffix
// and is recorded, and a tensor counter steps over a name a graph holds:
// never a second declaration, and the program compiles.
TEST_F(SaverLibraryTest, ClashingNamesAreMadeUniqueOrSkipped) {
  // Context tensor 0 takes the variable context_0_tensor_0, and a graph named tensor_0 would
  // derive the same variable, so it gets the suffix _1. A second graph with that name is still
  // refused. The graph named tensor_1 takes context_0_tensor_1, so the next context tensor steps
  // on to counter 2. No context_0_tensor_1 tensor declaration is made.
  captureLog();
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t clashing = 0;
  Ume_GraphHandle_t graph = 0;
  ASSERT_EQ(api.contextCreate(0, 0, nullptr, &context), UME_SUCCESS);
  Ume_Tensor_t tensor{};
  tensor.version = UME_TENSOR_VERSION_1;
  tensor.v1.name = "t";
  tensor.v1.dataType = UME_DATATYPE_FLOAT_32;
  tensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  ASSERT_EQ(api.tensorCreateContextTensor(context, &tensor), UME_SUCCESS);           // context_0_tensor_0
  ASSERT_EQ(api.graphCreate(context, "tensor_0", nullptr, &clashing), UME_SUCCESS);  // context_0_tensor_0_1
  EXPECT_NE(clashing, 0u);
  EXPECT_EQ(api.graphCreate(context, "tensor_0", nullptr, &graph), UME_GRAPH_ERROR_INVALID_NAME)
      << "the name itself is still taken";
  Ume_Tensor_t graphTensor = tensor;
  ASSERT_EQ(api.tensorCreateGraphTensor(clashing, &graphTensor), UME_SUCCESS);    // context_0_tensor_0_1_tensor_0
  ASSERT_EQ(api.graphCreate(context, "tensor_1", nullptr, &graph), UME_SUCCESS);  // context_0_tensor_1
  Ume_Tensor_t next = tensor;
  ASSERT_EQ(api.tensorCreateContextTensor(context, &next), UME_SUCCESS);
  Ume_GraphHandle_t retrieved = 0;
  ASSERT_EQ(api.graphRetrieve(context, "tensor_0", &retrieved), UME_SUCCESS);
  EXPECT_EQ(retrieved, clashing) << "retrieve finds the graph by its own name";
  unload();
  const std::string program = readFile(outputDirectory + "/saver_output.c");
  EXPECT_NE(program.find("Ume_GraphHandle_t context_0_tensor_0_1;"), std::string::npos) << program;
  EXPECT_NE(program.find(
                "interface.graphCreate(context_0, \"tensor_0\", context_0_tensor_0_1_config_0, &context_0_tensor_0_1)"),
            std::string::npos)
      << program;
  EXPECT_NE(program.find("Ume_Tensor_t context_0_tensor_0_1_tensor_0 = "), std::string::npos) << program;
  EXPECT_NE(program.find("Ume_Tensor_t context_0_tensor_2 = "), std::string::npos);
  EXPECT_EQ(program.find("Ume_Tensor_t context_0_tensor_1 = "), std::string::npos);
  // The stub backend is built first, then the program is compiled against it; a duplicate
  // declaration would make the compile fail.
  ASSERT_EQ(test::buildStubBackend(outputDirectory).exitCode, 0);
  const test::RunResult built = test::buildReplay(outputDirectory + "/saver_output.c", outputDirectory);
  EXPECT_EQ(built.exitCode, 0) << built.output << program;
}

// Rank is fixed at 2 and callers override it when needed. The caller's dims array and data buffer
// are used by pointer, with bytes giving the buffer size.
Ume_Tensor_t makeTensor(const char* name, Ume_TensorType_t type, uint32_t* dims, void* data, uint32_t bytes) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = UME_DATATYPE_FLOAT_32;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.v1.rank = 2;
  t.v1.dimensions = dims;
  t.v1.memType = UME_TENSORMEMTYPE_RAW;
  t.v1.clientBuf = {data, bytes};
  return t;
}

// A whole session recorded, then the replay program compiled with warnings
// as errors and run against a backend that prints what it receives: the
// replay must repeat the calls with the recorded names, ids and data.
TEST_F(SaverLibraryTest, RecordedSessionReplaysTheSameCalls) {
  captureLog();
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
  Ume_GraphHandle_t again = 0;
  // The first backend handle from a fresh copy is 1.
  ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  EXPECT_EQ(backend, 1u);
  ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
  ASSERT_EQ(api.graphCreate(context, "net-1", nullptr, &graph), UME_SUCCESS);
  // "net 1" is refused as already existing although it differs from "net-1", so the name check is
  // not an exact string comparison.
  EXPECT_EQ(api.graphCreate(context, "net 1", nullptr, &again), UME_GRAPH_ERROR_INVALID_NAME);
  EXPECT_TRUE(LogCapture::contains("Graph with name net 1 already exists within the context"));

  uint32_t dims[] = {1, 4};
  float weights[] = {0.5f, -1.0f, 2.0f, 3.25f};
  Ume_Tensor_t input = makeTensor("in", UME_TENSOR_TYPE_APP_WRITE, dims, nullptr, 0);
  // The quotes in the name must come out of the generated C source intact, as the replay output
  // shows.
  Ume_Tensor_t weight = makeTensor("w \"q\"", UME_TENSOR_TYPE_STATIC, dims, weights, sizeof weights);
  Ume_Tensor_t output = makeTensor("out", UME_TENSOR_TYPE_APP_READ, dims, nullptr, 0);
  ASSERT_EQ(api.tensorCreateGraphTensor(graph, &input), UME_SUCCESS);
  ASSERT_EQ(api.tensorCreateGraphTensor(graph, &weight), UME_SUCCESS);
  ASSERT_EQ(api.tensorCreateGraphTensor(graph, &output), UME_SUCCESS);
  // Tensor ids in a graph are consecutive: in, w and out become 100, 101 and 102 in the replay
  // output.
  EXPECT_EQ(weight.v1.id, input.v1.id + 1);

  // A refused tensor leaves the data file as it was.
  const std::string dataFile = outputDirectory + "/params.bin";
  const auto dataBefore = std::filesystem::file_size(dataFile);
  Ume_Tensor_t handleTensor = makeTensor("mem", UME_TENSOR_TYPE_APP_READ, dims, nullptr, 0);
  handleTensor.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
  EXPECT_EQ(api.tensorCreateGraphTensor(graph, &handleTensor), UME_GRAPH_ERROR_INVALID_TENSOR);
  // A refused tensor gets no id, so it is left at 0.
  EXPECT_EQ(handleTensor.v1.id, 0u);

  float bias = 7.5f;
  uint32_t biasDims[] = {1};
  // The string value holds a percent sign and a backslash, so the generated program must escape
  // both. The replay prints a%s\b back unchanged.
  Ume_Param_t params[3]{};
  params[0].paramType = UME_PARAMTYPE_SCALAR;
  params[0].name = "alpha";
  params[0].scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  params[0].scalarParam.floatValue = 0.1f;
  params[1].paramType = UME_PARAMTYPE_SCALAR;
  params[1].name = "mode";
  params[1].scalarParam.dataType = UME_DATATYPE_STRING;
  params[1].scalarParam.stringValue = "a%s\\b";
  params[2].paramType = UME_PARAMTYPE_TENSOR;
  params[2].name = "bias";
  params[2].tensorParam = makeTensor("bias", UME_TENSOR_TYPE_STATIC, biasDims, &bias, sizeof bias);
  params[2].tensorParam.v1.rank = 1;
  Ume_Tensor_t operands[] = {input, weight};
  Ume_OpConfig_t op{};
  op.version = UME_OPCONFIG_VERSION_1;
  // The op fields are name, package, type, then counts with arrays: 3 params, 2 inputs and 1
  // output.
  op.v1 = {"add-1", "oru.nexo", "ElementWiseAdd", 3, params, 2, operands, 1, &output};
  ASSERT_EQ(api.graphAddNode(graph, op), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);

  float first[] = {1, 2, 3, 4};
  float second[] = {-1, -2, -3, -4.5f};
  float results[4] = {};
  Ume_Tensor_t in = input;
  Ume_Tensor_t out = output;
  out.v1.clientBuf = {results, sizeof results};
  in.v1.clientBuf = {first, sizeof first};
  // Writes the input data to the data file, so dataAfterFirst is larger than dataBefore.
  ASSERT_EQ(api.graphExecute(graph, &in, 1, &out, 1, 0, 0), UME_SUCCESS);
  const auto dataAfterFirst = std::filesystem::file_size(dataFile);
  Ume_Tensor_t refused = out;
  refused.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
  in.v1.clientBuf = {second, sizeof second};
  EXPECT_EQ(api.graphExecute(graph, &in, 1, &refused, 1, 0, 0), UME_GRAPH_ERROR_INVALID_TENSOR);
  EXPECT_EQ(std::filesystem::file_size(dataFile), dataAfterFirst) << "the refused execute's input is taken back";
  // The second input goes through, and the replay shows it as a second graphExecute with -1 -2 -3
  // -4.5.
  ASSERT_EQ(api.graphExecute(graph, &in, 1, &out, 1, 0, 0), UME_SUCCESS);
  EXPECT_GT(dataAfterFirst, dataBefore);

  ASSERT_EQ(api.contextFree(context, 0), UME_SUCCESS);
  // Freeing the context also drops its graph, so the graph handle is no longer known.
  EXPECT_EQ(api.graphFinalize(graph, 0, 0), UME_GRAPH_ERROR_INVALID_HANDLE);
  ASSERT_EQ(api.backendFree(backend), UME_SUCCESS);
  // Unloading writes the footer so the program is complete before it is built.
  unload();

  ASSERT_EQ(test::buildStubBackend(outputDirectory).exitCode, 0);
  const test::RunResult built = test::buildReplay(outputDirectory + "/saver_output.c", outputDirectory);
  ASSERT_EQ(built.exitCode, 0) << built.output << readFile(outputDirectory + "/saver_output.c");
  const test::RunResult replay = test::runReplay(outputDirectory);
  EXPECT_EQ(replay.exitCode, 0);
  // Only accepted calls appear: no line for the refused graph, the refused mem tensor or the
  // refused execute. The bias parameter tensor shows id 0 because it was never created as a graph
  // tensor.
  EXPECT_EQ(replay.output,
            "backendCreate configs=0\n"
            "contextCreate backend=11\n"
            "graphCreate context=22 name=net-1\n"
            "tensorCreate id=100 name=in rank=2 dims=1,4, bytes=0\n"
            "tensorCreate id=101 name=w \"q\" rank=2 dims=1,4, bytes=16 0.5 -1 2 3.25\n"
            "tensorCreate id=102 name=out rank=2 dims=1,4, bytes=0\n"
            "graphAddNode name=add-1 type=ElementWiseAdd params=3\n"
            "  param alpha=0.1\n"
            "  param mode=a%s\\b\n"
            "  param tensor id=0 name=bias rank=1 dims=1, bytes=4 7.5\n"
            "  input id=100 name=in rank=2 dims=1,4, bytes=0\n"
            "  input id=101 name=w \"q\" rank=2 dims=1,4, bytes=16 0.5 -1 2 3.25\n"
            "  output id=102 name=out rank=2 dims=1,4, bytes=0\n"
            "graphFinalize 33 profile=0\n"
            "graphExecute inputs=1 outputs=1\n"
            "  input id=100 name=in rank=2 dims=1,4, bytes=16 1 2 3 4\n"
            "  output id=102 name=out rank=2 dims=1,4, bytes=16 0 0 0 0\n"
            "graphExecute inputs=1 outputs=1\n"
            "  input id=100 name=in rank=2 dims=1,4, bytes=16 -1 -2 -3 -4.5\n"
            "  output id=102 name=out rank=2 dims=1,4, bytes=16 0 0 0 0\n"
            "contextFree 22\n"
            "backendFree 11\n");
}

}  // namespace
}  // namespace ume::saver
