// Shared by the performance driver's tests: the fake backend opened as a
// module, drivers bound to it, and the records it was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeMoxPerfBackend.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MOXDevicePerfDriver.hpp"
#include "common/DynamicLoading.hpp"
#include "support/CapturedLog.hpp"

namespace ume::test {

// The power config id the fake backend hands out.
constexpr uint32_t kFakePowerConfigId = 7;

inline bool sameRecord(const mox::PerfPowerConfig& a, const mox::PerfPowerConfig& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::string recordText(const mox::PerfPowerConfig& record) {
  uint32_t words[17];
  std::memcpy(words, &record, sizeof record);
  std::string text = "{";
  for (uint32_t word : words) text += " " + std::to_string(word);
  return text + " }";
}

inline std::string recordsText(const std::vector<mox::PerfPowerConfig>& records) {
  std::string text;
  for (const mox::PerfPowerConfig& record : records) text += recordText(record) + "\n";
  return text;
}

class PerfDriverFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fakeMoxPerfBackend().reset();
    ASSERT_TRUE(CapturedLog::install());
    m_module = dl::dlopen(UME_FAKE_MOX_PERF_BACKEND, dl::DL_NOW);
    ASSERT_NE(m_module, nullptr) << dl::dlerror();
  }

  void TearDown() override {
    if (m_module != nullptr) dl::dlclose(m_module);
  }

  // A driver bound to the fake backend with a power config id of its own.
  std::unique_ptr<mox::MOXDevicePerfDriver> makeDriver(
      int32_t perfProfile, uint32_t sustainWindowUs = mox::MOXDevicePerfDriver::kSustainWindowUs) {
    auto driver = std::make_unique<mox::MOXDevicePerfDriver>(sustainWindowUs);
    driver->setPerfProfile(perfProfile);
    EXPECT_TRUE(driver->initialize(m_module));
    EXPECT_TRUE(driver->createPowerConfigId());
    return driver;
  }

  // Every record sent so far, checking that each call carried one record
  // and the given id.
  static std::vector<mox::PerfPowerConfig> recordsSent(uint32_t powerConfigId = kFakePowerConfigId) {
    std::vector<mox::PerfPowerConfig> records;
    for (const PowerCall& call : fakeMoxPerfBackend().powerCalls()) {
      EXPECT_EQ(call.powerConfigId, powerConfigId);
      EXPECT_EQ(call.records.size(), 1u);
      records.insert(records.end(), call.records.begin(), call.records.end());
    }
    return records;
  }

  static void expectRecords(const std::vector<mox::PerfPowerConfig>& expected, const std::string& label,
                            uint32_t powerConfigId = kFakePowerConfigId) {
    const std::vector<mox::PerfPowerConfig> sent = recordsSent(powerConfigId);
    bool same = sent.size() == expected.size();
    for (size_t i = 0; same && i < sent.size(); ++i) same = sameRecord(sent[i], expected[i]);
    EXPECT_TRUE(same) << label << "\nsent:\n" << recordsText(sent) << "expected:\n" << recordsText(expected);
  }

  void* m_module = nullptr;
};

}  // namespace ume::test
