// Validations from several threads at once give the answers they give one
// after another.
#include "CPU/opsupport/CpuOpValidator.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CPU/opsupport/support/RowAnswers.hpp"

namespace ume::cpu {
namespace {

using test::op;
using test::OpConfigBuilder;

struct Probe {
  OpConfigBuilder config;
  Ume_ErrorHandle_t expected;
};

std::vector<Probe> probes() {
  return {
      {op("Relu", {UME_DATATYPE_FLOAT_32}, {UME_DATATYPE_FLOAT_32}), UME_SUCCESS},
      {op("Relu", {UME_DATATYPE_UFIXED_POINT_8}, {UME_DATATYPE_UFIXED_POINT_8}), UME_SUCCESS},
      {op("Relu", {UME_DATATYPE_FLOAT_16}, {UME_DATATYPE_FLOAT_16}), UME_BACKEND_ERROR_NOT_SUPPORTED},
      {op("relu", {UME_DATATYPE_FLOAT_32}, {UME_DATATYPE_FLOAT_32}), UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND},
      {op("Relu", {UME_DATATYPE_FLOAT_32}, {}), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE},
  };
}

TEST(CpuOpValidatorThreadsTest, ConcurrentValidationsMatchSequentialOnes) {
  constexpr int kThreads = 2;
  constexpr int kRounds = 200;
  // Each thread owns its configs; the checker is the one shared object.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      std::vector<Probe> own = probes();
      for (int round = 0; round < kRounds; ++round) {
        // The threads walk the probes in opposite orders.
        const size_t i = static_cast<size_t>(t == 0 ? round : kRounds - round) % own.size();
        if (CpuOpValidator::getInstance().validateOpConfig(own[i].config.build()) != own[i].expected) {
          ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;

  for (Probe& probe : probes()) {
    EXPECT_EQ(CpuOpValidator::getInstance().validateOpConfig(probe.config.build()), probe.expected);
  }
}

}  // namespace
}  // namespace ume::cpu
