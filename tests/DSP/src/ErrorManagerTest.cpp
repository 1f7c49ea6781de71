/*
 * Tests the error manager, which gives out buckets of record storage keyed by a caller's handle,
 * packs error handles from a bucket id, a per-bucket sequence and a 16-bit code, and keeps message
 * records per bucket, dropping the oldest when a bucket is full. The fixture initialises one
 * manager with the kMax and kTotal constants before each test. Tests then call in the order the
 * manager needs: create a bucket, make a handle in it, add records under that handle. Storage
 * given out is counted in KiB from each bucket's limit and handed back when a bucket is removed or
 * the manager is cleared.
 */
#include "DSP/src/ErrorManager.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ume::dsp {
namespace {

// Takes the level as a raw number so cases can pass levels such as 0 and 2; only level 1 is
// accepted by createBucket.
Ume_ErrorReportingConfig_t reporting(uint32_t level, uint32_t limitKiB) {
  return {static_cast<Ume_ErrorReportingLevel_t>(level), limitKiB};
}

class ErrorManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // ASSERT here ends the test at once if the manager cannot start with these limits.
    ASSERT_EQ(m_manager.init(kMaxErrorBuckets, kTotalErrorStorageKiB, kMaxBucketStorageKiB), kErrorStateOk);
  }

  // Adds count full-length records filled with 'm', each under a fresh handle made with code 6022,
  // and returns the handles in the order added so callers can compare them with what the bucket
  // kept.
  std::vector<uint64_t> addMessages(uint64_t bucket, int count) {
    std::vector<uint64_t> handles;
    const std::vector<char> text(kErrorMessageBytes, 'm');
    for (int i = 0; i < count; ++i) {
      uint64_t handle = 0;
      EXPECT_EQ(m_manager.makeErrorHandle(bucket, 6022, &handle), kErrorStateOk);
      EXPECT_EQ(m_manager.addRecord(handle, {kErrorMessageBytes, text.data()}), kErrorStateOk);
      handles.push_back(handle);
    }
    return handles;
  }

  ErrorManager m_manager;
};

TEST_F(ErrorManagerTest, CreateBucketRefusals) {
  // Made first so the first two cases meet a handle that already has a bucket.
  ASSERT_EQ(m_manager.createBucket(kBackendErrorBucketHandle, reporting(1, 2)), kErrorStateOk);
  struct Case {
    const char* label;
    uint64_t handle;
    Ume_ErrorReportingConfig_t config;
    uint32_t expected;
  };
  // An existing handle gets kErrorBucketExists whatever its config. A new handle with any level
  // but 1 gets kErrorReportingNotRequested, and a limit of 0 or of 3 gets kErrorStorageLimit, so
  // the per-bucket maximum here is 2 KiB.
  const Case cases[] = {
      {"handle with a bucket", kBackendErrorBucketHandle, reporting(1, 2), kErrorBucketExists},
      {"handle with a bucket, any config", kBackendErrorBucketHandle, reporting(2, 0), kErrorBucketExists},
      {"level 2", 0x100, reporting(2, 2), kErrorReportingNotRequested},
      {"level 0", 0x100, reporting(0, 2), kErrorReportingNotRequested},
      {"limit 0", 0x100, reporting(1, 0), kErrorStorageLimit},
      {"limit above the per-bucket maximum", 0x100, reporting(1, 3), kErrorStorageLimit},
  };
  for (const Case& c : cases) EXPECT_EQ(m_manager.createBucket(c.handle, c.config), c.expected) << c.label;
  // No refusal made a bucket for 0x100 or took storage: only the first bucket's 2 KiB is given
  // out.
  EXPECT_FALSE(m_manager.hasBucket(0x100));
  EXPECT_EQ(m_manager.storageGivenKiB(), 2u);
}

TEST_F(ErrorManagerTest, LimitsOfTheManagerItself) {
  ErrorManager small;
  EXPECT_EQ(small.init(2, 3, 2), kErrorStorageLimit);  // 2 buckets of 2 KiB need 4
  ASSERT_EQ(small.init(2, 4, 2), kErrorStateOk);
  // Two 2 KiB buckets take all 4 KiB and both bucket slots, so a third is refused even at 1 KiB;
  // removing bucket 1 returns its slot and 2 KiB.
  EXPECT_EQ(small.createBucket(1, reporting(1, 2)), kErrorStateOk);
  EXPECT_EQ(small.createBucket(2, reporting(1, 2)), kErrorStateOk);
  EXPECT_EQ(small.createBucket(3, reporting(1, 1)), kErrorStorageLimit);  // no storage and no bucket left
  EXPECT_EQ(small.removeBucket(1), kErrorStateOk);
  EXPECT_EQ(small.createBucket(3, reporting(1, 1)), kErrorStateOk);
  // Limits whose 32-bit product wraps are refused, not accepted.
  EXPECT_EQ(small.init(0x80000000u, 1, 2), kErrorStorageLimit);
  // An uninitialised manager gives out nothing.
  ErrorManager fresh;
  EXPECT_EQ(fresh.createBucket(1, reporting(1, 1)), kErrorStorageLimit);
}

// The bucket id sits at bit 32, the sequence at bit 16 and the code in the low 16 bits, and bits
// 48 and up stay 0. Ids go 1, 2 in creation order and each bucket's sequence starts at 1, so the
// first handle here is (1 << 32) | (1 << 16) | 6022.
TEST_F(ErrorManagerTest, ErrorHandlesPackBucketSequenceAndCode) {
  ASSERT_EQ(m_manager.createBucket(kBackendErrorBucketHandle, reporting(1, 2)), kErrorStateOk);
  ASSERT_EQ(m_manager.createBucket(0xC0FFEE, reporting(1, 1)), kErrorStateOk);
  uint64_t handle = 0;
  ASSERT_EQ(m_manager.makeErrorHandle(kBackendErrorBucketHandle, 6022, &handle), kErrorStateOk);
  EXPECT_EQ(handle, (1ull << 32) | (1ull << 16) | 6022);
  // The second handle in the same bucket takes sequence 2.
  ASSERT_EQ(m_manager.makeErrorHandle(kBackendErrorBucketHandle, 0x12345, &handle), kErrorStateOk);
  EXPECT_EQ(handle, (1ull << 32) | (2ull << 16) | 0x2345);  // only the low 16 bits of the code
  ASSERT_EQ(m_manager.makeErrorHandle(0xC0FFEE, 6001, &handle), kErrorStateOk);
  // The second bucket gets id 2 and its own sequence, which starts again at 1.
  EXPECT_EQ(handle, (2ull << 32) | (1ull << 16) | 6001);
  EXPECT_EQ(handle >> 48, 0u);
  EXPECT_EQ(m_manager.makeErrorHandle(0xBAD, 6001, &handle), kErrorBucketUnknown);
}

// 65536 handles take sequences 1 to 65535 and then 0, so the last one is bucket id 1, sequence 0,
// code 1.
TEST_F(ErrorManagerTest, SequenceNumbersWrapAtSixteenBits) {
  ASSERT_EQ(m_manager.createBucket(7, reporting(1, 1)), kErrorStateOk);
  uint64_t handle = 0;
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(m_manager.makeErrorHandle(7, 1, &handle), kErrorStateOk);
  EXPECT_EQ(handle, (1ull << 32) | 1);  // sequence 65536 wrapped to 0
}

TEST_F(ErrorManagerTest, FullBucketsDropTheirOldestRecords) {
  struct Case {
    uint32_t limitKiB;
    int added;
    size_t kept;
  };
  // At 260 bytes a record, 7 records (1820 bytes) fit 2 KiB but 8 (2080) do not, and 3 fit 1 KiB
  // but 4 (1040) do not.
  const Case cases[] = {{2, 8, 7}, {2, 7, 7}, {1, 4, 3}, {1, 1, 1}};
  uint64_t bucket = 100;
  for (const Case& c : cases) {
    ++bucket;
    ASSERT_EQ(m_manager.createBucket(bucket, reporting(1, c.limitKiB)), kErrorStateOk);
    const std::vector<uint64_t> added = addMessages(bucket, c.added);
    // The bucket keeps the last kept handles added, oldest dropped first, in their original order.
    const std::vector<uint64_t> expected(added.end() - static_cast<long>(c.kept), added.end());
    EXPECT_EQ(m_manager.recordHandles(bucket), expected) << c.limitKiB << " KiB, " << c.added << " added";
  }
}

TEST_F(ErrorManagerTest, RecordsThatCannotBeStored) {
  ASSERT_EQ(m_manager.createBucket(5, reporting(1, 1)), kErrorStateOk);
  uint64_t handle = 0;
  ASSERT_EQ(m_manager.makeErrorHandle(5, 6022, &handle), kErrorStateOk);
  // Three refusals: a 1025-byte message in a 1 KiB bucket, a null text with a non-zero length, and
  // a handle packed for bucket id 99, which no bucket holds.
  const std::vector<char> big(1025, 'b');
  EXPECT_EQ(m_manager.addRecord(handle, {1025, big.data()}), kErrorMessageRefused);
  EXPECT_EQ(m_manager.addRecord(handle, {16, nullptr}), kErrorMessageRefused);
  EXPECT_EQ(m_manager.addRecord(packErrorHandle(99, 1, 6022), {16, big.data()}), kErrorRecordBucketMissing);
  EXPECT_TRUE(m_manager.recordHandles(5).empty());
}

TEST_F(ErrorManagerTest, RemoveAndClear) {
  ASSERT_EQ(m_manager.createBucket(1, reporting(1, 2)), kErrorStateOk);
  ASSERT_EQ(m_manager.createBucket(2, reporting(1, 1)), kErrorStateOk);
  addMessages(1, 3);
  // Bucket 1's three records do not change the count: storage is the sum of the limits, 2 + 1 KiB.
  EXPECT_EQ(m_manager.storageGivenKiB(), 3u);
  EXPECT_EQ(m_manager.removeBucket(1), kErrorStateOk);
  EXPECT_EQ(m_manager.removeBucket(1), kErrorBucketUnknown);
  EXPECT_FALSE(m_manager.hasBucket(1));
  EXPECT_EQ(m_manager.storageGivenKiB(), 1u);
  // clear drops every bucket, returns all storage and resets the id counter.
  m_manager.clear();
  EXPECT_FALSE(m_manager.hasBucket(2));
  EXPECT_EQ(m_manager.storageGivenKiB(), 0u);
  // Ids start again at 1 after clear.
  ASSERT_EQ(m_manager.createBucket(3, reporting(1, 1)), kErrorStateOk);
  uint64_t handle = 0;
  ASSERT_EQ(m_manager.makeErrorHandle(3, 1, &handle), kErrorStateOk);
  EXPECT_EQ(errorHandleBucketId(handle), 1u);
}

// After the 16-bit ids wrap, an id still held by a live bucket is skipped.
TEST_F(ErrorManagerTest, WrappedBucketIdsNeverReplaceALiveBucket) {
  // Keeps id 1 live for the whole test.
  ASSERT_EQ(m_manager.createBucket(kBackendErrorBucketHandle, reporting(1, 1)), kErrorStateOk);  // id 1
  // Each create and remove of the same handle takes the next id; freed ids are not handed out
  // again straight away.
  for (uint32_t i = 0; i < 65535; ++i) {
    ASSERT_EQ(m_manager.createBucket(1000, reporting(1, 1)), kErrorStateOk);
    ASSERT_EQ(m_manager.removeBucket(1000), kErrorStateOk);
  }
  // Ids 2..65535 and 0 were used and freed; next comes 1, which is live.
  ASSERT_EQ(m_manager.createBucket(1000, reporting(1, 1)), kErrorStateOk);
  uint64_t live = 0;
  uint64_t fresh = 0;
  ASSERT_EQ(m_manager.makeErrorHandle(kBackendErrorBucketHandle, 1, &live), kErrorStateOk);
  ASSERT_EQ(m_manager.makeErrorHandle(1000, 1, &fresh), kErrorStateOk);
  EXPECT_EQ(errorHandleBucketId(live), 1u);
  // Id 1 was skipped because it is live, so the new bucket got 2 and the live bucket still owns 1.
  EXPECT_EQ(errorHandleBucketId(fresh), 2u);
  EXPECT_TRUE(m_manager.hasBucket(kBackendErrorBucketHandle));
}

}  // namespace
}  // namespace ume::dsp
