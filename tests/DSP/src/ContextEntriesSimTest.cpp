// The context entries against the simulated signal processor: the config
// list parser, ids, error buckets, the context config record as the
// skeleton decodes it, transport outcomes as table codes, and a free that
// leaves nothing of the context behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DSP/src/ContextEntries.hpp"
#include "DSP/src/DspBackend.hpp"
#include "DSP/src/DspContextConfig.h"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspRegistries.hpp"
#include "DSP/src/ErrorManager.hpp"
#include "DSP/src/ErrorState.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "Platform/DspSkel/FlatDataRecords.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::readSimLog;
using test::SharedLog;

// A null-terminated context config list.
struct ContextList {
  // The pointers are taken after the configs are moved into the member, so they point into this
  // object's vector; it is never resized afterwards, and a trailing nullptr ends the list.
  explicit ContextList(std::vector<UmeContext_Config_t> values) : configs(std::move(values)) {
    for (const UmeContext_Config_t& config : configs) pointers.push_back(&config);
    pointers.push_back(nullptr);
  }
  const UmeContext_Config_t** get() { return pointers.data(); }
  std::vector<UmeContext_Config_t> configs;
  std::vector<const UmeContext_Config_t*> pointers;
};

// A zero-initialized config with only the option and payload set; the payload may be nullptr to
// exercise the null-custom path.
UmeContext_Config_t custom(UmeDspContext_CustomConfig_t* payload) {
  UmeContext_Config_t config{};
  config.option = UME_CONTEXT_CONFIG_OPTION_CUSTOM;
  config.customConfig = payload;
  return config;
}

UmeContext_Config_t priority(uint32_t value) {
  UmeContext_Config_t config{};
  config.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
  config.priority = static_cast<Ume_Priority_t>(value);
  return config;
}

// The storage limit matters in the tests below: a limit of 2 with level 1 creates a bucket, while
// 3 makes creation report MEM_ALLOC.
UmeContext_Config_t reporting(uint32_t level, uint32_t limitKiB) {
  UmeContext_Config_t config{};
  config.option = UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING;
  config.errorConfig.reportingLevel = static_cast<Ume_ErrorReportingLevel_t>(level);
  config.errorConfig.storageLimit = limitKiB;
  return config;
}

// The context config records the skeleton received, decoded by its decoder.
std::vector<dspskel::ContextConfigRecord> sentContextConfigs() {
  // Only requests with tag 3 are decoded, the tag the setConfig fault rules below also match; this
  // needs recording, which SetUp turns on.
  std::vector<dspskel::ContextConfigRecord> records;
  for (const auto& request : readSimLog().requests)
    if (request.tag == 3)
      records.push_back(dspskel::decodeContextConfig(dspskel::ByteView(request.input.data(), request.input.size())));
  return records;
}

// Returns false when there is no shared error manager at all, so "no bucket" and "no manager" read
// the same.
bool hasBucket(uint64_t handle) {
  const std::shared_ptr<ErrorManager> manager = sharedErrorManager();
  return manager && manager->hasBucket(handle);
}

class ContextEntriesSimTest : public ::testing::Test {
protected:
  // Reset, recording, sources and the log callback are all set before backendCreate, so the
  // backend's creation is logged and recorded too.
  void SetUp() override {
    DspSim_reset();
    // The cases read what reached the simulator from its request log.
    DspSim_setRecording(1);
    setLibraryDirectorySource(&test::libraryDirectory);
    setDspSocSource(&test::socOf26);
    SharedLog::instance().clear();
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
    ASSERT_EQ(api::backendCreate(0, nullptr, &m_backend), UME_SUCCESS);
  }
  void TearDown() override {
    // m_backend stays 0 if backendCreate failed in SetUp, and then there is nothing to free.
    if (m_backend != 0) {
      EXPECT_EQ(api::backendFree(m_backend), UME_SUCCESS);
    }
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << "no shared buffer outstanding";
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
    DspSim_setRecording(0);
  }
  Ume_ContextHandle_t create(const UmeContext_Config_t** config = nullptr) {
    Ume_ContextHandle_t context = 0;
    EXPECT_EQ(api::contextCreate(m_backend, 0, config, &context), UME_SUCCESS);
    return context;
  }
  // This dereferences the lookup without a check, so it relies on the backend from SetUp still
  // being registered.
  std::vector<uint64_t> backendContexts() const { return lookupDspBackend(m_backend)->contextHandles; }

  Ume_BackendHandle_t m_backend = 0;
};

TEST_F(ContextEntriesSimTest, ParserCollectsEntriesAndReportsRefusals) {
  UmeDspContext_CustomConfig_t pair{UME_DSP_CONTEXT_CUSTOM_OPTION_VALUE_PAIR, 7, {}};
  pair.floatValue = 0.5f;
  UmeDspContext_CustomConfig_t encoding{UME_DSP_CONTEXT_CUSTOM_OPTION_ENCODING, 9, {123}};
  UmeDspContext_CustomConfig_t unknown{5, 1, {1}};
  UmeContext_Config_t oem{};
  oem.option = UME_CONTEXT_CONFIG_OPTION_OEM_STRING;

  // Reporting fills errorConfig rather than entries, and the unknown type 5 and the OEM string are
  // only logged; that leaves four entries: priority 100, the pair, the encoding and priority 50.
  ContextList all(
      {reporting(1, 2), priority(100), custom(&pair), custom(&encoding), custom(&unknown), oem, priority(50)});
  Ume_ErrorReportingConfig_t errorConfig{};
  std::vector<ContextConfigEntry> entries;
  // The walk returns 1000 for the refused options but keeps going, which is why priority(50) still
  // lands as the last entry.
  EXPECT_EQ(parseContextCustomConfig(all.get(), errorConfig, entries), 1000u) << "the walk goes on after 1000";
  ASSERT_EQ(entries.size(), 4u);
  // Kinds as produced by the parser: priority is 3, value pair is 1, encoding is 2.
  EXPECT_EQ(entries[0].kind, 3u);
  EXPECT_EQ(entries[0].value, 100u);
  EXPECT_EQ(entries[1].kind, 1u);
  EXPECT_EQ(entries[1].secondValue, pair.secondValue);
  EXPECT_EQ(entries[2].kind, 2u);
  EXPECT_EQ(entries[2].secondValue, 0u) << "an encoding carries one value";
  EXPECT_EQ(entries[3].value, 50u);
  EXPECT_EQ(errorConfig.reportingLevel, 1u);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> Unknown Ume Context custom config option type: 5\n"));
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <I> Unsupported Ume Context config option type: 3\n"));

  ContextList nullCustom({priority(1), custom(nullptr), priority(2)});
  entries.clear();
  // A null custom pointer returns 5000 and stops the walk, so only priority(1) is kept and
  // priority(2) is never read.
  EXPECT_EQ(parseContextCustomConfig(nullCustom.get(), errorConfig, entries), 5000u);
  EXPECT_EQ(entries.size(), 1u) << "a null custom pointer ends the walk";
  // The level was 1 after the first call; reading 0 now shows the parser clears errorConfig before
  // walking a list that has no reporting option.
  EXPECT_EQ(errorConfig.reportingLevel, 0u) << "the error config starts cleared";
  // A null list is accepted with 0.
  EXPECT_EQ(parseContextCustomConfig(nullptr, errorConfig, entries), 0u);
}

TEST_F(ContextEntriesSimTest, CreateRefusalsMakeNoContext) {
  UmeContext_Config_t oem{};
  oem.option = UME_CONTEXT_CONFIG_OPTION_OEM_STRING;
  ContextList unsupported({oem});
  ContextList nullCustom({custom(nullptr)});
  UmeContext_Config_t foreign{};
  const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
  // memcpy stores the raw word into the option field without going through a cast to the enum
  // type.
  std::memcpy(&foreign.option, &foreignWord, sizeof foreignWord);
  ContextList foreignOption({foreign});
  // Codes by case: a bad or zero backend gives 5002; a null out pointer or null custom gives 5000;
  // the OEM string or foreign option gives 1000. Unlike the parser's walk, create refuses on the
  // OEM string.
  struct Case {
    const char* label;
    Ume_BackendHandle_t backend;
    const UmeContext_Config_t** config;
    bool nullOut;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"unknown backend", m_backend + 1000, nullptr, false, 5002},
      {"zero backend", 0, nullptr, false, 5002},
      {"null out pointer", m_backend, nullptr, true, 5000},
      {"OEM string", m_backend, unsupported.get(), false, 1000},
      {"null custom pointer", m_backend, nullCustom.get(), false, 5000},
      {"foreign option word", m_backend, foreignOption.get(), false, 1000},
  };
  for (const Case& c : cases) {
    Ume_ContextHandle_t context = 0;
    EXPECT_EQ(api::contextCreate(c.backend, 0, c.config, c.nullOut ? nullptr : &context), c.expected) << c.label;
    // Every refusal leaves the out handle at 0.
    EXPECT_EQ(context, 0u) << c.label;
  }
  // No refused create leaves an entry in the backend or the context registry.
  EXPECT_TRUE(backendContexts().empty());
  EXPECT_EQ(contextRegistry().size(), 0u);
}

// A reporting level and a priority above every enum's 0x7FFFFFFF are read as
// the words stored: no bucket is made for a level that is not brief, and the
// priority word is handed on as given.
TEST_F(ContextEntriesSimTest, ForeignLevelAndPriorityWordsAreReadAsStored) {
  const uint32_t foreignWord = 0x80000000u;
  ContextList foreignLevel({reporting(foreignWord, 2)});
  Ume_ContextHandle_t context = 0;
  EXPECT_EQ(api::contextCreate(m_backend, 0, foreignLevel.get(), &context), UME_SUCCESS);
  EXPECT_FALSE(hasBucket(context));
  EXPECT_EQ(api::contextSetConfig(context, foreignLevel.get()), UME_SUCCESS);
  EXPECT_FALSE(hasBucket(context));
  ContextList foreignPriority({priority(foreignWord)});
  Ume_ContextHandle_t second = 0;
  // The foreign priority word does not refuse the create.
  EXPECT_EQ(api::contextCreate(m_backend, 0, foreignPriority.get(), &second), UME_SUCCESS);
  EXPECT_EQ(api::contextFree(context, 0), UME_SUCCESS);
  EXPECT_EQ(api::contextFree(second, 0), UME_SUCCESS);
}

TEST_F(ContextEntriesSimTest, IdsCountUpAndFreeLeavesNothingBehind) {
  ContextList withReporting({reporting(1, 2)});
  const Ume_ContextHandle_t first = create(withReporting.get());
  // The id is kept so the next context's id can be compared with it.
  const uint32_t firstId = lookupDspContext(first)->getContextId();
  EXPECT_TRUE(hasBucket(first));
  EXPECT_EQ(backendContexts(), std::vector<uint64_t>{first});

  EXPECT_EQ(api::contextFree(first, 0), UME_SUCCESS);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <I> UmeContext_free exits with 0, context\n"));
  EXPECT_FALSE(hasBucket(first)) << "the bucket goes with its context";
  EXPECT_TRUE(backendContexts().empty()) << "and so does the backend's entry";
  // Freeing the same handle twice and freeing handle 0 both give INVALID_HANDLE.
  EXPECT_EQ(api::contextFree(first, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);
  EXPECT_EQ(api::contextFree(0, 0), UME_CONTEXT_ERROR_INVALID_HANDLE);

  // If the first context had id N, this one gets N+1 even though the first was freed.
  const Ume_ContextHandle_t second = create();
  EXPECT_EQ(lookupDspContext(second)->getContextId(), firstId + 1) << "ids are not reused";
  EXPECT_FALSE(hasBucket(second)) << "no reporting asked for, no bucket";
}

TEST_F(ContextEntriesSimTest, ABucketBeyondItsLimitStillLeavesAWorkingContext) {
  ContextList tooLarge({reporting(1, 3)});
  Ume_ContextHandle_t context = 0;
  // The create reports MEM_ALLOC yet still returns a handle, so the handle must be checked and
  // freed; setConfig and free on it succeed.
  EXPECT_EQ(api::contextCreate(m_backend, 0, tooLarge.get(), &context), UME_COMMON_ERROR_MEM_ALLOC);
  ASSERT_NE(context, 0u);
  EXPECT_TRUE(
      SharedLog::instance().contains("UmeDsp <E> exits with 1002, failed to create bucket to errors for context \n"));
  ContextList priorityOnly({priority(10)});
  EXPECT_EQ(api::contextSetConfig(context, priorityOnly.get()), UME_SUCCESS);
  EXPECT_EQ(api::contextFree(context, 0), UME_SUCCESS);
}

TEST_F(ContextEntriesSimTest, SetConfigSendsTheRecordTheSkeletonDecodes) {
  const Ume_ContextHandle_t context = create();
  const uint32_t id = lookupDspContext(context)->getContextId();

  ContextList priorityOnly({priority(100)});
  ASSERT_EQ(api::contextSetConfig(context, priorityOnly.get()), UME_SUCCESS);
  UmeDspContext_CustomConfig_t encoding{UME_DSP_CONTEXT_CUSTOM_OPTION_ENCODING, 4, {0}};
  ContextList encodingOnly({custom(&encoding)});
  // An encoding alone replaces the kept entries with one kind-2 entry but sends no request, so it
  // adds no record.
  ASSERT_EQ(api::contextSetConfig(context, encodingOnly.get()), UME_SUCCESS);
  EXPECT_EQ(lookupDspContext(context)->getCustomConfig().size(), 1u) << "kept entries replaced";
  EXPECT_EQ(lookupDspContext(context)->getCustomConfig()[0].kind, 2u);
  UmeDspContext_CustomConfig_t pair{UME_DSP_CONTEXT_CUSTOM_OPTION_VALUE_PAIR, 7, {}};
  pair.floatValue = 1.25f;
  ContextList mixed({custom(&pair), custom(&encoding), priority(3)});
  // The pair and the priority reach the skeleton as two entries; the encoding adds none.
  ASSERT_EQ(api::contextSetConfig(context, mixed.get()), UME_SUCCESS);
  // A null list succeeds and also sends nothing, so only the priority-only and mixed calls produce
  // records.
  EXPECT_EQ(api::contextSetConfig(context, nullptr), UME_SUCCESS);

  const auto records = sentContextConfigs();
  ASSERT_EQ(records.size(), 2u) << "an encoding alone sends nothing";
  EXPECT_EQ(records[0].contextId, id);
  ASSERT_EQ(records[0].entries.size(), 1u);
  EXPECT_EQ(records[0].entries[0].kind, 3u);
  EXPECT_EQ(records[0].entries[0].value, 100u);
  EXPECT_EQ(records[0].entries[0].secondValue, 0u);
  ASSERT_EQ(records[1].entries.size(), 2u);
  EXPECT_EQ(records[1].entries[0].kind, 2u);
  EXPECT_EQ(records[1].entries[0].value, 7u);
  EXPECT_EQ(records[1].entries[0].secondValue, pair.secondValue);
  EXPECT_EQ(records[1].entries[1].kind, 3u);
  const auto& raw = readSimLog().requests;
  const auto it = std::find_if(raw.begin(), raw.end(), [](const test::Request& r) { return r.tag == 3; });
  ASSERT_NE(it, raw.end());
  // The first tag-3 request carries one entry: 16 header bytes plus 16 × 1 = 32.
  EXPECT_EQ(it->input.size(), 32u) << "16 + 16 x count";
  // Bytes 20 to 23 lie at offsets 4 to 7 of the first 16-byte entry and must be zero.
  const std::vector<uint8_t> reserved(it->input.begin() + 20, it->input.begin() + 24);
  EXPECT_EQ(reserved, std::vector<uint8_t>(4, 0));

  // Handle 0 and an unregistered handle are both rejected before anything is sent.
  EXPECT_EQ(api::contextSetConfig(0, priorityOnly.get()), UME_CONTEXT_ERROR_INVALID_HANDLE);
  EXPECT_EQ(api::contextSetConfig(context + 1000, priorityOnly.get()), UME_CONTEXT_ERROR_INVALID_HANDLE);
  EXPECT_EQ(api::contextFree(context, 0), UME_SUCCESS);
}

// Transport outcomes come back as table codes that errorGetMessage can name,
// as the graph entries report them; the record is always released.
TEST_F(ContextEntriesSimTest, TransportOutcomesAreTableCodes) {
  const Ume_ContextHandle_t context = create();
  ContextList priorityOnly({priority(1)});
  struct Case {
    const char* label;
    DspSim_FaultAction_t action;
    uint32_t status;
    Ume_ErrorHandle_t expected;
    const char* message;
  } cases[] = {
      {"skeleton status", DSPSIM_FAULT_SKELETON_STATUS, 5, 1000, "UmeDsp <E> Error from rpc for setConfig in context"},
      {"transport error", DSPSIM_FAULT_TRANSPORT_ERROR, 0, 1000, "UmeDsp <E> Error from rpc for setConfig in context"},
      {"reset", DSPSIM_FAULT_RESET, 0, 1007, "UmeDsp <E> CONN Reset\n"},
  };
  for (const Case& c : cases) {
    SharedLog::instance().clear();
    // Each rule matches tag 3, the setConfig request, and applies the case's fault action and
    // status.
    DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, 3, c.action, c.status, nullptr, 1};
    ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
    EXPECT_EQ(api::contextSetConfig(context, priorityOnly.get()), c.expected) << c.label;
    EXPECT_TRUE(SharedLog::instance().contains(c.message)) << c.label;
    // Every outcome, including the failures, leaves no shared buffer outstanding.
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u) << c.label;
  }
  DspSim_FaultRule_t crash{DSPSIM_MATCH_TAG, 3, DSPSIM_FAULT_CRASH, 0, nullptr, 1};
  ASSERT_EQ(DspSim_addFaultRule(&crash), 0);
  SharedLog::instance().clear();
  // A crash maps to SYSTEM_COMMUNICATION rather than to a table code from the cases above.
  EXPECT_EQ(api::contextSetConfig(context, priorityOnly.get()), UME_COMMON_ERROR_SYSTEM_COMMUNICATION);
  EXPECT_TRUE(SharedLog::instance().contains("UmeDsp <E> ZDSP crashed\n"));
  EXPECT_EQ(api::contextFree(context, 0), UME_SUCCESS) << "a context frees even after a crash";
}

TEST_F(ContextEntriesSimTest, SetConfigAddsAndRemovesTheBucket) {
  const Ume_ContextHandle_t context = create();
  ContextList withReporting({reporting(1, 2)});
  EXPECT_EQ(api::contextSetConfig(context, withReporting.get()), UME_SUCCESS);
  EXPECT_TRUE(hasBucket(context));
  ContextList priorityOnly({priority(1)});
  // Because a setConfig without a reporting option drops the bucket, the bucket follows the latest
  // config, not the first.
  EXPECT_EQ(api::contextSetConfig(context, priorityOnly.get()), UME_SUCCESS);
  EXPECT_FALSE(hasBucket(context)) << "no reporting option removes the bucket";
  EXPECT_EQ(api::contextFree(context, 0), UME_SUCCESS);
}

}  // namespace
}  // namespace ume::dsp
