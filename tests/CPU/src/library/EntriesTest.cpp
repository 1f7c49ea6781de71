// The codes of every API entry, in the order the entries check them, as an
// application sees them through the interface table.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// One table row: a label printed when the row fails, the entry call held in a closure so it runs
// only when run() reaches it, and the code that call must return.
struct Case {
  const char* name;
  std::function<Ume_ErrorHandle_t()> call;
  Ume_ErrorHandle_t expected;
};

// The entry points' answers around a backend, context and graph of the library.
class EntriesTest : public LoadedGraphTest {
protected:
  // Calls the rows strictly in order and keeps going after a mismatch, so a row may rely on what
  // earlier rows did, as "free again" relies on "free"; each failure names its row.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  }

  // A handle value no row ever gets back from a create, so every entry handed it must treat it as
  // unknown rather than as the fixture's backend, context, graph or profile.
  static constexpr uint64_t kUnregistered = 0x1234;
};

TEST_F(EntriesTest, PropertyCapabilities) {
  // Each key is paired with the exact code propertyHasCapability must return; a failure prints the
  // key, so a key that moves to another group is named directly.
  const std::vector<std::pair<UmeProperty_Key_t, Ume_ErrorHandle_t>> keys = {{105, 0},     {1404, 0}, {106, 1000},
                                                                             {2001, 1000}, {0, 2000}, {2002, 2000}};
  for (const auto& [key, expected] : keys) EXPECT_EQ(api.propertyHasCapability(key), expected) << key;
}

TEST_F(EntriesTest, BackendEntries) {
  Ume_BackendHandle_t out = 0;
  UmeBackend_Config_t custom{};
  // Config lists end at a null pointer: oneConfig carries one zeroed config and emptyList holds
  // only the terminator, so the two differ only in whether an entry is present.
  const UmeBackend_Config_t* oneConfig[] = {&custom, nullptr};
  const UmeBackend_Config_t* emptyList[] = {nullptr};
  UmeBackend_Config_t unknown{};
  // A raw option value the rows label unknown; setConfig must answer 4012 for it, unlike the 4003
  // that a zeroed config draws.
  unknown.option = static_cast<UmeBackend_ConfigOption_t>(7);
  const UmeBackend_Config_t* unknownList[] = {&unknown, nullptr};
  uint32_t count = 0;
  const UmeBackend_OperationName_t* ops = nullptr;
  // The rows also pin which check wins when several apply. setConfig answers 4011 on handle 0, but
  // 0 on handle 1 with no list, although handle 1 is never registered. One unknown handle draws
  // 1002 from registerOpPackage, validateOpConfig and free, yet 4011 from getSupportedOperations.
  run({
      {"create, null out", [&] { return api.backendCreate(0, nullptr, nullptr); }, 4011},
      {"create, a config", [&] { return api.backendCreate(0, oneConfig, &out); }, 4003},
      {"setConfig, handle 0", [&] { return api.backendSetConfig(0, nullptr); }, 4011},
      {"setConfig, never registered, no list", [&] { return api.backendSetConfig(1, nullptr); }, 0},
      {"setConfig, custom", [&] { return api.backendSetConfig(1, oneConfig); }, 4003},
      {"setConfig, unknown option", [&] { return api.backendSetConfig(1, unknownList); }, 4012},
      {"getApiVersion, null", [&] { return api.backendGetApiVersion(nullptr); }, 4004},
      {"getBuildId, null", [&] { return api.backendGetBuildId(nullptr); }, 4004},
      {"registerOpPackage, handle 0", [&] { return api.backendRegisterOpPackage(0, "x", "y", nullptr); }, 4011},
      {"registerOpPackage, unregistered",
       [&] { return api.backendRegisterOpPackage(kUnregistered, "x", "y", nullptr); }, 1002},
      {"registerOpPackage, empty path", [&] { return api.backendRegisterOpPackage(backend, "", "y", nullptr); }, 4005},
      {"registerOpPackage, null path", [&] { return api.backendRegisterOpPackage(backend, nullptr, "y", nullptr); },
       4004},
      {"getSupportedOperations, handle 0", [&] { return api.backendGetSupportedOperations(0, nullptr, nullptr); },
       4011},
      {"getSupportedOperations, unregistered",
       [&] { return api.backendGetSupportedOperations(kUnregistered, &count, &ops); }, 4011},
      {"getSupportedOperations, null count", [&] { return api.backendGetSupportedOperations(backend, nullptr, &ops); },
       4004},
      {"getSupportedOperations, null list", [&] { return api.backendGetSupportedOperations(backend, &count, nullptr); },
       4004},
      {"validateOpConfig, handle 0", [&] { return api.backendValidateOpConfig(0, Ume_OpConfig_t{}); }, 4011},
      {"validateOpConfig, unregistered", [&] { return api.backendValidateOpConfig(kUnregistered, Ume_OpConfig_t{}); },
       1002},
      {"validateOpConfig, version 2",
       [&] {
         // Only the version is set; that version must be refused with 4005, the same code the
         // unknown package gets in the next row.
         Ume_OpConfig_t config{};
         config.version = static_cast<Ume_OpConfigVersion_t>(2);
         return api.backendValidateOpConfig(backend, config);
       },
       4005},
      {"validateOpConfig, unknown package",
       [&] {
         // A version 1 config that names a package never registered. The version is valid here, so
         // the 4005 comes from the package and type, not the version.
         Ume_OpConfig_t config{};
         config.version = UME_OPCONFIG_VERSION_1;
         config.v1.packageName = "no.such.pkg";
         config.v1.typeName = "MyOp";
         return api.backendValidateOpConfig(backend, config);
       },
       4005},
      {"free, handle 0", [&] { return api.backendFree(0); }, 4011},
      {"free, unregistered", [&] { return api.backendFree(kUnregistered); }, 1002},
  });
  // Kept outside the table because it needs an ASSERT. A terminator-only list is accepted, and the
  // backend it creates is freed at once so it does not outlive the test.
  Ume_BackendHandle_t created = 0;
  ASSERT_EQ(api.backendCreate(0, emptyList, &created), UME_SUCCESS);
  EXPECT_EQ(api.backendFree(created), UME_SUCCESS);
}

TEST_F(EntriesTest, VersionAndBuildId) {
  Ume_ApiVersion_t version{};
  ASSERT_EQ(api.backendGetApiVersion(&version), UME_SUCCESS);
  // The version record exposed by the loaded library's provider. The entry's output is compared
  // field by field against this record.
  const Ume_ApiVersion_t& record = m_lib.provider()->apiVersion;
  EXPECT_EQ(version.coreApiVersion.major, record.coreApiVersion.major);
  EXPECT_EQ(version.coreApiVersion.minor, record.coreApiVersion.minor);
  EXPECT_EQ(version.backendApiVersion.minor, record.backendApiVersion.minor);
  const char* buildId = nullptr;
  ASSERT_EQ(api.backendGetBuildId(&buildId), UME_SUCCESS);
  // regex_match must cover the whole id: the prefix v1.1.0., exactly twelve digits, an underscore,
  // then one or more digits; any text before or after fails.
  EXPECT_TRUE(std::regex_match(buildId, std::regex(R"(v1\.1\.0\.\d{12}_\d+)"))) << buildId;
}

TEST_F(EntriesTest, SupportedOperationsListTheBuiltinTypes) {
  uint32_t count = 0;
  const UmeBackend_OperationName_t* ops = nullptr;
  ASSERT_EQ(api.backendGetSupportedOperations(backend, &count, &ops), UME_SUCCESS);
  // Which op types the library registers is checked beside its tables; here
  // the entry hands out each of them once, from every family.
  std::set<std::string> names;
  // Every listed operation must carry this package and target. A name listed a second time makes
  // insert return false, which fails that row.
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_STREQ(ops[i].packageName, "oru.nexo");
    EXPECT_STREQ(ops[i].target, "CPU");
    EXPECT_TRUE(names.insert(ops[i].name).second) << "listed twice: " << ops[i].name;
  }
  EXPECT_EQ(names.size(), count);
  // A sample of types from different families; each must appear exactly once in the list.
  for (const char* type : {"Conv2d", "RoiAlign", "ElementWiseAdd", "ReduceProd", "Lstm", "UnPack", "TopK"}) {
    EXPECT_EQ(names.count(type), 1u) << type;
  }
}

TEST_F(EntriesTest, ContextEntries) {
  Ume_ContextHandle_t second = 0;
  Ume_ContextBinarySize_t size = 0;
  // The table ends with frees of the fixture's context. With an unregistered profile the free
  // answers 12000. A plain free then answers 0, and a repeat answers 5002. A null out slot on
  // create answers 5000, the context invalid-argument code.
  run({
      {"create, handle 0", [&] { return api.contextCreate(0, 0, nullptr, &second); }, 4011},
      {"create, null out", [&] { return api.contextCreate(backend, 0, nullptr, nullptr); }, 5000},
      {"setConfig", [&] { return api.contextSetConfig(context, nullptr); }, 1000},
      {"getBinarySize", [&] { return api.contextGetBinarySize(0, nullptr); }, 1000},
      {"getBinary", [&] { return api.contextGetBinary(0, nullptr, 0, nullptr); }, 1000},
      {"createFromBinary", [&] { return api.contextCreateFromBinary(0, 0, nullptr, nullptr, 0, nullptr, 0); }, 1000},
      {"free, unregistered profile", [&] { return api.contextFree(context, kUnregistered); }, 12000},
      {"free, still there", [&] { return api.contextGetBinarySize(context, &size); }, 1000},
      {"free", [&] { return api.contextFree(context, 0); }, 0},
      {"free again", [&] { return api.contextFree(context, 0); }, 5002},
  });
}

TEST_F(EntriesTest, LogEntries) {
  // Starts nonzero so the "out cleared" row can show that a refused create writes 0 into its out
  // slot instead of leaving the old value.
  Ume_LogHandle_t logger = 77;
  // Only levels 0 and 6 are probed as refused, and both answer 11003 for create and for setLevel
  // alike. A freed logger answers 11004, the same code as a handle that was never registered.
  run({
      {"create, level 0", [&] { return api.logCreate(nullptr, static_cast<UmeLog_Level_t>(0), &logger); }, 11003},
      {"out cleared", [&] { return Ume_ErrorHandle_t{logger}; }, 0},
      {"create, level 6", [&] { return api.logCreate(nullptr, static_cast<UmeLog_Level_t>(6), &logger); }, 11003},
      {"create", [&] { return api.logCreate(nullptr, UME_LOG_LEVEL_WARN, &logger); }, 0},
      {"setLevel 6", [&] { return api.logSetLevel(logger, static_cast<UmeLog_Level_t>(6)); }, 11003},
      {"setLevel 3", [&] { return api.logSetLevel(logger, UME_LOG_LEVEL_INFO); }, 0},
      {"setLevel, unregistered", [&] { return api.logSetLevel(kUnregistered, UME_LOG_LEVEL_INFO); }, 11004},
      {"free", [&] { return api.logFree(logger); }, 0},
      {"free again", [&] { return api.logFree(logger); }, 11004},
  });
}

// Global because the log callback gets no user data; the test clears it first so lines from
// earlier tests do not count.
std::vector<std::pair<std::string, UmeLog_Level_t>> g_formats;

// Records the format string unexpanded, with its level, and drops the third parameter and the
// argument list. A line is therefore compared exactly as the library passed it.
void captureFormat(const char* fmt, UmeLog_Level_t level, uint64_t, va_list) { g_formats.emplace_back(fmt, level); }

// The one entry line that reaches the backend's logger is a fixed text: it is
// the format itself, with no arguments.
TEST_F(EntriesTest, NullContextOutLineGoesToTheBackendLoggerAsItsOwnFormat) {
  g_formats.clear();
  Ume_LogHandle_t logger = 0;
  ASSERT_EQ(api.logCreate(captureFormat, UME_LOG_LEVEL_DEBUG, &logger), UME_SUCCESS);
  Ume_BackendHandle_t logged = 0;
  ASSERT_EQ(api.backendCreate(logger, nullptr, &logged), UME_SUCCESS);
  // A null out slot on an otherwise valid context create is the call expected to log.
  EXPECT_EQ(api.contextCreate(logged, 0, nullptr, nullptr), UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api.backendFree(logged), UME_SUCCESS);
  EXPECT_EQ(api.logFree(logger), UME_SUCCESS);
  // Exactly one line reaches the callback across the backend create, the refused context create
  // and both frees; any further line from those calls fails this.
  ASSERT_EQ(g_formats.size(), 1u);
  // The expected format keeps its leading space, and the comparison is exact.
  EXPECT_EQ(g_formats[0].first, " Null context handle reference.");
  EXPECT_EQ(g_formats[0].second, UME_LOG_LEVEL_ERROR);
}

TEST_F(EntriesTest, GraphEntries) {
  Ume_GraphHandle_t out = 0;
  uint32_t dims[] = {4};
  Ume_Tensor_t in = floatTensor("in", UME_TENSOR_TYPE_APP_WRITE, dims);
  // A static tensor with a fixed id, handed to the refused tensor creates in the table. The check
  // after the table requires the id unchanged, so a refused create must not write one.
  const uint32_t untouchedId = 4242;
  Ume_Tensor_t orphan = floatTensor("orphan", UME_TENSOR_TYPE_STATIC, dims);
  orphan.v1.id = untouchedId;
  // Filled with 7 so the check after the table can show that no refused or unsupported execute
  // wrote into this buffer.
  float outputs[4] = {7, 7, 7, 7};
  Ume_Tensor_t outBinding = floatTensor("out", UME_TENSOR_TYPE_APP_READ, dims);
  outBinding.v1.clientBuf = {outputs, sizeof outputs};
  // Descriptor lists are passed with an explicit count, not a terminator. kind1 and kind2 differ
  // only in their first field.
  UmeGraph_Descriptor_t kind1{1, nullptr};
  UmeGraph_Descriptor_t kind2{2, nullptr};
  const UmeGraph_Descriptor_t* list1[] = {&kind1};
  const UmeGraph_Descriptor_t* list2[] = {&kind2};
  UmeGraph_Property_t key0{0, nullptr};
  UmeGraph_Property_t key5{5, nullptr};
  // Property lists, unlike descriptor lists, end at a null pointer. propsEmpty holds only the
  // terminator and must answer 0.
  const UmeGraph_Property_t* props0[] = {&key0, nullptr};
  const UmeGraph_Property_t* props5[] = {&key5, nullptr};
  const UmeGraph_Property_t* propsEmpty[] = {nullptr};
  // The rows pin the order of checks. A finalize naming an unregistered profile answers 12000 even
  // on an unregistered graph. An execute with null inputs answers 6000 before its graph is looked
  // up. getProperty with key 0 answers 1000 on a never registered graph but 6001 on graph 0. The
  // fixture's graph is named "g": a duplicate for create, found by retrieve.
  run({
      {"create, null name", [&] { return api.graphCreate(context, nullptr, nullptr, &out); }, 6003},
      {"create, null out", [&] { return api.graphCreate(context, "h", nullptr, nullptr); }, 6000},
      {"create, unregistered context", [&] { return api.graphCreate(kUnregistered, "h", nullptr, &out); }, 6001},
      {"create, duplicate name", [&] { return api.graphCreate(context, "g", nullptr, &out); }, 6003},
      {"retrieve, unknown name", [&] { return api.graphRetrieve(context, "nope", &out); }, 6002},
      {"retrieve, null name", [&] { return api.graphRetrieve(context, nullptr, &out); }, 6003},
      {"retrieve", [&] { return api.graphRetrieve(context, "g", &out); }, 0},
      {"retrieved handle", [&] { return Ume_ErrorHandle_t{out == graph ? 0u : 1u}; }, 0},
      {"setConfig, unregistered", [&] { return api.graphSetConfig(kUnregistered, nullptr); }, 6001},
      {"addNode, unregistered", [&] { return api.graphAddNode(kUnregistered, Ume_OpConfig_t{}); }, 6001},
      {"finalize, unregistered profile", [&] { return api.graphFinalize(kUnregistered, kUnregistered, 0); }, 12000},
      {"finalize, unregistered graph", [&] { return api.graphFinalize(kUnregistered, 0, 0); }, 6001},
      {"finalize, no nodes", [&] { return api.graphFinalize(graph, 0, 0); }, 6022},
      {"execute, null inputs", [&] { return api.graphExecute(kUnregistered, nullptr, 0, &outBinding, 1, 0, 0); }, 6000},
      {"execute, unregistered profile",
       [&] { return api.graphExecute(kUnregistered, &in, 1, &outBinding, 1, kUnregistered, 0); }, 12000},
      {"execute, unregistered graph", [&] { return api.graphExecute(kUnregistered, &in, 1, &outBinding, 1, 0, 0); },
       6001},
      {"executeAsync", [&] { return api.graphExecuteAsync(graph, &in, 1, &outBinding, 1, 0, 0, nullptr, nullptr); },
       1000},
      {"executeAsync, unregistered profile",
       [&] { return api.graphExecuteAsync(graph, &in, 1, &outBinding, 1, kUnregistered, 0, nullptr, nullptr); }, 12000},
      {"executeAsync, unregistered",
       [&] { return api.graphExecuteAsync(kUnregistered, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr); }, 6001},
      {"context tensor, unregistered context", [&] { return api.tensorCreateContextTensor(kUnregistered, &orphan); },
       7001},
      {"graph tensor, unregistered graph", [&] { return api.tensorCreateGraphTensor(kUnregistered, &orphan); }, 7001},
      {"graph tensor, null record", [&] { return api.tensorCreateGraphTensor(graph, nullptr); }, 7004},
      {"descriptors, kind 1", [&] { return api.graphPrepareDescriptors(graph, list1, 1); }, 1000},
      {"descriptors, kind 2", [&] { return api.graphReleaseDescriptors(graph, list2, 1); }, 6000},
      {"descriptors, count 0", [&] { return api.graphPrepareDescriptors(graph, list1, 0); }, 6000},
      {"descriptors, unregistered", [&] { return api.graphPrepareDescriptors(kUnregistered, list1, 1); }, 6001},
      {"property, graph 0", [&] { return api.graphGetProperty(0, props0); }, 6001},
      {"property, never registered, key 0", [&] { return api.graphGetProperty(kUnregistered, props0); }, 1000},
      {"property, key 5", [&] { return api.graphGetProperty(graph, props5); }, 6000},
      {"property, empty list", [&] { return api.graphGetProperty(graph, propsEmpty); }, 0},
      {"property, null list", [&] { return api.graphGetProperty(graph, nullptr); }, 6000},
  });
  // The refused context and graph tensor creates must leave the caller's record unchanged.
  EXPECT_EQ(orphan.v1.id, untouchedId);
  for (float v : outputs) EXPECT_EQ(v, 7.0f) << "executeAsync must not touch the outputs";
}

// executeAsync is not supported: on a graph that graphExecute runs, it
// answers 1000, binds nothing (the next execute's buffers are used), writes
// no output and records no event.
TEST_F(EntriesTest, ExecuteAsyncRunsNothing) {
  // Gives the fixture graph one Relu node from in to out and finalizes it, so graphExecute can run
  // it before the async call is tried.
  uint32_t dims[] = {4};
  Ume_Tensor_t in = floatTensor("in", UME_TENSOR_TYPE_APP_WRITE, dims);
  Ume_Tensor_t out = floatTensor("out", UME_TENSOR_TYPE_APP_READ, dims);
  ASSERT_EQ(api.tensorCreateGraphTensor(graph, &in), UME_SUCCESS);
  ASSERT_EQ(api.tensorCreateGraphTensor(graph, &out), UME_SUCCESS);
  Ume_OpConfig_t relu{};
  relu.version = UME_OPCONFIG_VERSION_1;
  relu.v1 = {"relu", "oru.nexo", "Relu", 0, nullptr, 1, &in, 1, &out};
  ASSERT_EQ(api.graphAddNode(graph, relu), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);
  Ume_ProfileHandle_t profile = 0;
  // This profile is passed to the async call, so any node it ran would leave events to count
  // afterwards.
  ASSERT_EQ(api.profileCreate(backend, 2, &profile), UME_SUCCESS);

  float asyncIn[4] = {-1, 2, -3, 4};
  float asyncOut[4] = {7, 7, 7, 7};
  // The bindings copy the registered records and add only client buffers; the same pair is rebound
  // further down with new buffers.
  Ume_Tensor_t inBinding = in;
  inBinding.v1.clientBuf = {asyncIn, sizeof asyncIn};
  Ume_Tensor_t outBinding = out;
  outBinding.v1.clientBuf = {asyncOut, sizeof asyncOut};
  EXPECT_EQ(api.graphExecuteAsync(graph, &inBinding, 1, &outBinding, 1, profile, 0, nullptr, nullptr),
            UME_COMMON_ERROR_NOT_SUPPORTED);
  for (float v : asyncOut) EXPECT_EQ(v, 7.0f) << "nothing may be written";
  const UmeProfile_EventId_t* ids = nullptr;
  // Preset to 99 so that a success which left count untouched still fails the zero check.
  uint32_t count = 99;
  ASSERT_EQ(api.profileGetEvents(profile, &ids, &count), UME_SUCCESS);
  EXPECT_EQ(count, 0u) << "nothing ran";

  float syncIn[4] = {5, -6, 7, -8};
  float syncOut[4] = {};
  // The same records are rebound. If the async call had kept its buffers, this execute could read
  // asyncIn or write asyncOut, which the checks below catch.
  inBinding.v1.clientBuf = {syncIn, sizeof syncIn};
  outBinding.v1.clientBuf = {syncOut, sizeof syncOut};
  ASSERT_EQ(api.graphExecute(graph, &inBinding, 1, &outBinding, 1, 0, 0), UME_SUCCESS);
  // Relu of {5, -6, 7, -8} keeps the positives and zeroes the negatives, giving {5, 0, 7, 0}.
  EXPECT_EQ(std::vector<float>(syncOut, syncOut + 4), (std::vector<float>{5, 0, 7, 0}));
  for (float v : asyncOut) EXPECT_EQ(v, 7.0f) << "the async call's buffers stay unbound";
  EXPECT_EQ(api.profileFree(profile), UME_SUCCESS);
}

TEST_F(EntriesTest, ProfileEntries) {
  Ume_ProfileHandle_t profile = 0;
  // A refused create must not write this.
  const Ume_ProfileHandle_t untouched = 0xC0FFEE;
  Ume_ProfileHandle_t orphanProfile = untouched;
  UmeProfile_Config_t maxEvents{};
  maxEvents.option = UME_PROFILE_CONFIG_OPTION_MAX_EVENTS;
  UmeProfile_Config_t option3{};
  option3.option = static_cast<UmeProfile_ConfigOption_t>(3);
  const UmeProfile_Config_t* list1[] = {&maxEvents, nullptr};
  const UmeProfile_Config_t* list3[] = {&option3, nullptr};
  const UmeProfile_Config_t* empty[] = {nullptr};
  // A sentinel pointer that is never dereferenced. After the table it must still hold this value,
  // showing that getEvents on an empty profile leaves ids alone.
  const UmeProfile_EventId_t* ids = reinterpret_cast<const UmeProfile_EventId_t*>(0x10);
  // Preset nonzero so the final check sees getEvents on an empty profile write 0.
  uint32_t count = 99;
  UmeProfile_EventData_t data{};
  // The backend is checked before the out slot: backend 0 with a null out answers 12000, while a
  // valid backend with a null out answers 1004. The create with an unregistered backend must leave
  // orphanProfile at its sentinel, and freeing that value answers 12000.
  run({
      {"create, backend 0", [&] { return api.profileCreate(0, 1, nullptr); }, 12000},
      {"create, null out", [&] { return api.profileCreate(backend, 1, nullptr); }, 1004},
      {"create", [&] { return api.profileCreate(backend, 2, &profile); }, 0},
      {"create, unregistered backend", [&] { return api.profileCreate(kUnregistered, 1, &orphanProfile); }, 1002},
      {"refused create registered nothing", [&] { return api.profileFree(orphanProfile); }, 12000},
      {"setConfig, handle 0", [&] { return api.profileSetConfig(0, list1); }, 12000},
      {"setConfig, max events", [&] { return api.profileSetConfig(profile, list1); }, 1000},
      {"setConfig, option 3", [&] { return api.profileSetConfig(profile, list3); }, 1004},
      {"setConfig, empty", [&] { return api.profileSetConfig(profile, empty); }, 0},
      {"getEvents, handle 0", [&] { return api.profileGetEvents(0, &ids, &count); }, 12000},
      {"getEvents, null count", [&] { return api.profileGetEvents(profile, &ids, nullptr); }, 1004},
      {"getEvents, empty", [&] { return api.profileGetEvents(profile, &ids, &count); }, 0},
      {"getEventData, id never handed out", [&] { return api.profileGetEventData(12345, &data); }, 1004},
      {"getEventData, null out", [&] { return api.profileGetEventData(1, nullptr); }, 1004},
      {"getSubEvents, null out", [&] { return api.profileGetSubEvents(1, nullptr, &count); }, 1004},
      {"free", [&] { return api.profileFree(profile); }, 0},
      {"free again", [&] { return api.profileFree(profile); }, 12000},
  });
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ids, reinterpret_cast<const UmeProfile_EventId_t*>(0x10)) << "an empty profile leaves the ids pointer";
  EXPECT_EQ(orphanProfile, untouched) << "a refused create writes no handle";
}

// A context release with a profile records one event whose basic data is
// refused (it carries a typed value) and whose id goes stale with the profile.
TEST_F(EntriesTest, ProfileEventsOfAContextRelease) {
  Ume_ProfileHandle_t profile = 0;
  // Releasing the fixture's context with this profile must record exactly one event, whose id is
  // read below.
  ASSERT_EQ(api.profileCreate(backend, 1, &profile), UME_SUCCESS);
  ASSERT_EQ(api.contextFree(context, profile), UME_SUCCESS);
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(api.profileGetEvents(profile, &ids, &count), UME_SUCCESS);
  ASSERT_EQ(count, 1u);
  const UmeProfile_EventId_t event = ids[0];
  UmeProfile_EventData_t data{};
  // A sentinel type that the refused basic read must leave unchanged.
  data.type = 0xDEAD;
  EXPECT_EQ(api.profileGetEventData(event, &data), UME_PROFILE_ERROR_INCOMPATIBLE_EVENT);
  EXPECT_EQ(data.type, 0xDEADu);
  UmeProfile_ExtendedEventData_t extended{};
  // The extended read accepts the same event and gives a version 1 record with a 64-bit unsigned
  // scalar and a zero reserved field.
  ASSERT_EQ(api.profileGetExtendedEventData(event, &extended), UME_SUCCESS);
  EXPECT_EQ(extended.version, UME_PROFILE_DATA_VERSION_1);
  EXPECT_EQ(extended.v1.type, 500u);
  EXPECT_EQ(extended.v1.unit, 1u);
  EXPECT_EQ(extended.v1.scalarValue.dataType, UME_DATATYPE_UINT_64);
  EXPECT_EQ(extended.v1.reserved, 0u);
  ASSERT_EQ(api.profileFree(profile), UME_SUCCESS);
  // Once the profile is freed, the id read from it is stale, and the same read answers invalid
  // argument.
  EXPECT_EQ(api.profileGetExtendedEventData(event, &extended), UME_COMMON_ERROR_INVALID_ARGUMENT);
}

// A copy of the library on its own, with no service library beside it,
// cannot identify a supported SoC (this machine's firmware tables name none).
TEST(PlatformTest, LoneCopyRefusesTheBackendAndTheBuildOutputAccepts) {
  // Each process id gets a fresh directory, so concurrent runs of the suite do not share the copy.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ume-lone-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path lone = dir / "libUmeCpu.so";
  // Overwrites any copy left behind by an earlier run that had the same process id.
  std::filesystem::copy_file(UME_CPU_LIBRARY, lone, std::filesystem::copy_options::overwrite_existing);

  // Each load runs in a forked child, so neither copy of the library is ever loaded into the test
  // process. The child reports through its exit code: 0 on success, 6 for platform not supported,
  // and 100 to 102 for the other failures.
  auto createIn = [](const char* path) -> int {
    const pid_t child = fork();
    if (child == 0) {
      // RTLD_NOW resolves every symbol at load time, so a copy that cannot be linked fails here
      // with 100.
      void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) _exit(100);
      auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(handle, "UmeInterface_getProviders"));
      const UmeInterface_t** list = nullptr;
      uint32_t count = 0;
      if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS) _exit(101);
      Ume_BackendHandle_t backend = 0;
      // Only the first provider's table is used, and its backendCreate is given no logger and no
      // config list.
      const Ume_ErrorHandle_t status = list[0]->UME_INTERFACE_VER_NAME.backendCreate(0, nullptr, &backend);
      // _exit skips atexit handlers and static destructors, so the child does not run teardown
      // that belongs to the parent's test state.
      _exit(status == UME_SUCCESS ? 0 : status == UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED ? 6 : 102);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    // A child that ends by a signal yields -1, which matches neither expected value.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  };
  EXPECT_EQ(createIn(lone.c_str()), 6) << "expected 1006 from the lone copy";
  EXPECT_EQ(createIn(UME_CPU_LIBRARY), 0) << "expected the build output to be supported";
  // An EXPECT failure above does not stop the test, so the directory is still removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ume::test
