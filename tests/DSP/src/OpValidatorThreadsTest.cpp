// Native validations on several threads at once: op types seen for the
// first time register their checks concurrently, and each refusal prints
// its own message.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Validation/support/OpConfigBuilder.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/OpValidator.hpp"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"

namespace ume::dsp {
namespace {

using ume::test::OpConfigBuilder;
using ume::test::tensor;

class ThreadSafeLog {
public:
  static ThreadSafeLog& instance() {
    static ThreadSafeLog log;
    return log;
  }
  static void callback(const char* fmt, UmeLog_Level_t level, uint64_t, va_list args) {
    if (level != UME_LOG_LEVEL_ERROR) return;
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(instance().m_mutex);
    instance().m_lines.emplace_back(text);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::move(m_lines);
  }

private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

OpConfigBuilder activation(const std::string& typeName, Ume_DataType_t dataType, std::vector<uint32_t> dims) {
  OpConfigBuilder builder(typeName);
  builder.input(tensor(dataType, dims)).output(tensor(dataType, dims));
  return builder;
}

TEST(OpValidatorThreadsTest, ConcurrentNativeValidationsKeepTheirAnswersAndMessages) {
  setDspLogCallback(&ThreadSafeLog::callback);
  setDspLogLevel(UME_LOG_LEVEL_ERROR);
  ThreadSafeLog::instance().take();
  const std::vector<std::string> types = {"Relu", "Relu6", "Tanh", "Sigmoid", "HardSwish", "Elu"};
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads are refused for the data type, even ones for the rank.
      const bool byType = i % 2 == 1;
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < types.size(); ++k) {
          const std::string& type = types[(k + i) % types.size()];
          OpConfigBuilder accepted = activation(type, UQ8, {1, 4});
          OpConfigBuilder refused = byType ? activation(type, UQ16, {1, 4}) : activation(type, SQ8, {1, 1, 1, 1, 1, 4});
          if (processOpValidator().validateOpConfig(accepted.build()) != UME_SUCCESS) ++wrong;
          if (processOpValidator().validateOpConfig(refused.build()) != UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE)
            ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  setDspLogCallback(nullptr);
  setDspLogLevel(kDspDefaultLogLevel);

  EXPECT_EQ(wrong.load(), 0);
  const std::vector<std::string> lines = ThreadSafeLog::instance().take();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds) * types.size());
  size_t byType = 0;
  size_t byRank = 0;
  for (const std::string& line : lines) {
    if (line == "UmeDsp <E> Input[0] has incorrect Datatype 0x416.\n\n") {
      ++byType;
    } else if (line == "UmeDsp <E> Input[0] has incorrect Rank 6.\n\n") {
      ++byRank;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(byType, byRank);
}

}  // namespace
}  // namespace ume::dsp
