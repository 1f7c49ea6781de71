// Context tensors through their entry: the order of the checks, the ids a
// call takes, the name registry of NULL-kind tensors, and tensor ids
// against a graph's registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DSP/src/DspContext.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/TensorEntries.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

// Builds a version-1 float tensor record with raw memory and no client buffer. The record stores
// the name pointer, so that string must outlive the call it is passed to. The dims array is static
// so the dimensions pointer stays valid in every copy; its 8 entries cover every rank these tests
// use, up to 6.
Ume_Tensor_t tensorOf(const char* name, Ume_TensorType_t type, uint32_t rank = 1) {
  static uint32_t dims[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  Ume_Tensor_t tensor{};
  tensor.version = UME_TENSOR_VERSION_1;
  tensor.v1.name = name;
  tensor.v1.type = type;
  tensor.v1.dataType = UME_DATATYPE_FLOAT_32;
  tensor.v1.rank = rank;
  tensor.v1.dimensions = dims;
  tensor.v1.memType = UME_TENSORMEMTYPE_RAW;
  return tensor;
}

// Each test gets a fresh context with its id assigned, registered under a handle that the entry
// points take. TearDown unregisters it so no handle carries over into the next test.
class TensorEntriesTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_context = std::make_shared<DspContext>(std::vector<ContextConfigEntry>{});
    m_context->assignContextId();
    m_handle = registerDspContext(m_context);
  }
  void TearDown() override { unregisterDspContext(m_handle); }

  std::shared_ptr<DspContext> m_context;
  uint64_t m_handle = 0;
};

TEST_F(TensorEntriesTest, RefusalsInTheirOrderStillTakeAnId) {
  test::LogCapture log;
  float data[2] = {1, 2};
  struct Case {
    const char* label;
    Ume_Tensor_t tensor;
    uint64_t context;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"null context", tensorOf("a", UME_TENSOR_TYPE_APP_WRITE), 0, 7001},
      {"unknown context", tensorOf("a", UME_TENSOR_TYPE_APP_WRITE), m_handle + 77, 7001},
      {"native", tensorOf("a", UME_TENSOR_TYPE_NATIVE), m_handle, 7004},
      {"undefined kind", tensorOf("a", UME_TENSOR_TYPE_UNDEFINED), m_handle, 7004},
      {"static without data", tensorOf("a", UME_TENSOR_TYPE_STATIC), m_handle, 7004},
      {"app write with data", tensorOf("a", UME_TENSOR_TYPE_APP_WRITE), m_handle, 7004},
      {"rank 6", tensorOf("a", UME_TENSOR_TYPE_APP_WRITE, 6), m_handle, 7004},
  };
  // Only the "app write with data" case gets a buffer: an app-write tensor that carries data is
  // one of the refusals.
  cases[5].tensor.v1.clientBuf.data = data;
  cases[5].tensor.v1.clientBuf.dataSize = sizeof data;
  for (Case& c : cases) {
    // The id is reset to 0 so that the check below shows the call itself wrote a nonzero id, even
    // when it refused the tensor.
    c.tensor.v1.id = 0;
    EXPECT_EQ(api::tensorCreateContextTensor(c.context, &c.tensor), c.expected) << c.label;
    EXPECT_NE(c.tensor.v1.id, 0u) << c.label << ": a failed call still takes an id";
  }
  // None of the refused tensors joined the context.
  EXPECT_EQ(m_context->getContextTensorCount(), 0u);

  // A record with no version, and a null record, are refused with 7004 before any id is written,
  // unlike the cases above.
  Ume_Tensor_t unversioned = tensorOf("a", UME_TENSOR_TYPE_APP_WRITE);
  unversioned.version = UME_TENSOR_VERSION_UNDEFINED;
  EXPECT_EQ(api::tensorCreateContextTensor(m_handle, &unversioned), 7004u);
  EXPECT_EQ(unversioned.v1.id, 0u) << "refused before an id is taken";
  EXPECT_EQ(api::tensorCreateContextTensor(m_handle, nullptr), 7004u);
  EXPECT_EQ(getTensorType(unversioned), uint32_t{UME_TENSOR_TYPE_UNDEFINED});
}

TEST_F(TensorEntriesTest, AcceptedTensorsJoinTheContext) {
  // Rank 5 passes here, while rank 6 was refused in the test above.
  Ume_Tensor_t write = tensorOf("in", UME_TENSOR_TYPE_APP_WRITE, 5);
  ASSERT_EQ(api::tensorCreateContextTensor(m_handle, &write), UME_SUCCESS) << "rank 5 is accepted";
  Ume_Tensor_t readWrite = tensorOf("rw", UME_TENSOR_TYPE_APP_READWRITE);
  ASSERT_EQ(api::tensorCreateContextTensor(m_handle, &readWrite), UME_SUCCESS);
  // Consecutive non-NULL context tensors take consecutive ids, so readWrite's id is write's id
  // plus 1.
  EXPECT_EQ(readWrite.v1.id, write.v1.id + 1) << "a non-NULL context tensor takes one value";
  float data[2] = {1, 2};
  Ume_Tensor_t fixed = tensorOf("w", UME_TENSOR_TYPE_STATIC);
  fixed.v1.clientBuf = {data, sizeof data};
  ASSERT_EQ(api::tensorCreateContextTensor(m_handle, &fixed), UME_SUCCESS);

  // NULL-kind tensors with the same name each take a fresh id and are both accepted.
  Ume_Tensor_t none1 = tensorOf("n", UME_TENSOR_TYPE_NULL);
  Ume_Tensor_t none2 = tensorOf("n", UME_TENSOR_TYPE_NULL);
  ASSERT_EQ(api::tensorCreateContextTensor(m_handle, &none1), UME_SUCCESS);
  ASSERT_EQ(api::tensorCreateContextTensor(m_handle, &none2), UME_SUCCESS) << "each takes a fresh id";
  EXPECT_NE(none1.v1.id, none2.v1.id);
  // An empty name maps to id 0. The first unnamed tensor gets 0, and the second is refused with
  // 7003 because 0 is already taken.
  Ume_Tensor_t unnamed1 = tensorOf("", UME_TENSOR_TYPE_NULL);
  Ume_Tensor_t unnamed2 = tensorOf("", UME_TENSOR_TYPE_NULL);
  ASSERT_EQ(api::tensorCreateContextTensor(m_handle, &unnamed1), UME_SUCCESS);
  EXPECT_EQ(unnamed1.v1.id, 0u);
  EXPECT_EQ(api::tensorCreateContextTensor(m_handle, &unnamed2), 7003u) << "an empty name maps to id 0 twice";
  // The count is 6: write, readWrite, fixed, none1, none2 and unnamed1, with unnamed2 refused.
  EXPECT_EQ(m_context->getContextTensorCount(), 6u);
  EXPECT_NE(m_context->getContextTensor(fixed.v1.id), nullptr);
}

TEST(TensorIdTest, AGraphRegistryRefusesRepeatsAndCollisions) {
  test::LogCapture log;
  TensorNameRegistry registry;
  Ume_Tensor_t first = tensorOf("x", UME_TENSOR_TYPE_APP_WRITE);
  Ume_Tensor_t again = tensorOf("x", UME_TENSOR_TYPE_APP_WRITE);
  // assignTensorId returns 0 on success and writes the new id into the record.
  ASSERT_EQ(assignTensorId(first, registry), 0u);
  ASSERT_EQ(assignTensorId(again, registry), 0u) << "a named tensor gets a fresh id each time";
  EXPECT_NE(first.v1.id, again.v1.id);
  EXPECT_EQ(registry.idToName.size(), 2u);

  // An empty name overwrites the preset 99 with id 0. A second empty name is refused with 7003 and
  // keeps 99.
  Ume_Tensor_t empty = tensorOf("", UME_TENSOR_TYPE_APP_WRITE);
  empty.v1.id = 99;
  ASSERT_EQ(assignTensorId(empty, registry), 0u);
  EXPECT_EQ(empty.v1.id, 0u);
  Ume_Tensor_t emptyAgain = tensorOf("", UME_TENSOR_TYPE_APP_WRITE);
  emptyAgain.v1.id = 99;
  EXPECT_EQ(assignTensorId(emptyAgain, registry), 7003u);
  EXPECT_EQ(emptyAgain.v1.id, 99u) << "the record keeps its id on refusal";

  // A registry already holding id 0 under another name refuses an unnamed tensor with 7006, a
  // different code from the repeat case.
  TensorNameRegistry clash;
  clash.idToName[0] = "other";
  Ume_Tensor_t unnamed = tensorOf("", UME_TENSOR_TYPE_APP_WRITE);
  EXPECT_EQ(assignTensorId(unnamed, clash), 7006u);
}

// NULL-kind context tensors of several contexts from several threads: the
// shared name registry is guarded, so every tensor gets its own id.
TEST(TensorIdThreadsTest, ContextRegistriesFromSeveralThreads) {
  // There are 4 threads with 50 tensors each. The names t0 to t49 repeat across threads, but each
  // thread uses its own context, so each context should end with exactly 50 tensors.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::shared_ptr<DspContext>> contexts;
  std::vector<uint64_t> handles;
  for (int i = 0; i < kThreads; ++i) {
    contexts.push_back(std::make_shared<DspContext>(std::vector<ContextConfigEntry>{}));
    handles.push_back(registerDspContext(contexts.back()));
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread takes t by value and writes only its own failures slot, so no counter is written
    // by two threads.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(i);
        Ume_Tensor_t tensor = tensorOf(name.c_str(), UME_TENSOR_TYPE_NULL);
        if (api::tensorCreateContextTensor(handles[t], &tensor) != UME_SUCCESS) ++failures[t];
      }
    });
  }
  // All threads are joined before any failure count or tensor count is read.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    EXPECT_EQ(contexts[t]->getContextTensorCount(), size_t{kPerThread});
    unregisterDspContext(handles[t]);
  }
}

}  // namespace
}  // namespace ume::dsp
