// Error buckets: when an application asks for error reporting, failures
// whose cause the skeleton explained are kept as records in a bucket, and
// the application gets an error handle (bucket id, sequence, code) instead
// of the bare code. The records are never read back through the API; they
// give the handles something to name and go with their bucket.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/UmeCommon.h"

namespace ume::dsp {

// Internal results of the error manager and the per-thread error state;
// the API entries turn them into API codes.
enum : uint32_t {
  kErrorStateOk = 0,
  kErrorStateNoMemory = 10000,
  kErrorReportingNotRequested = 10002,  // level not 1, or the thread is not registered
  kErrorRecordBucketMissing = 10003,
  kErrorStorageLimit = 10004,
  kErrorBucketUnknown = 10005,
  kErrorMessageRefused = 10006,  // too large, null, or no message pending
  kErrorNullBuffer = 10007,
  kErrorBucketExists = 10999,
};

// The backend's own bucket; contexts use their context handle.
constexpr uint64_t kBackendErrorBucketHandle = 0xDEAFFEED;

// Every stored message is one 260-byte text.
constexpr uint32_t kErrorMessageBytes = 260;

// Limits set by backend initialisation: 65536 buckets, 128 MiB in all, 2 KiB
// per bucket (seven 260-byte messages).
constexpr uint32_t kMaxErrorBuckets = 65536;
constexpr uint32_t kTotalErrorStorageKiB = 131072;
constexpr uint32_t kMaxBucketStorageKiB = 2;

// Error handle: bucket id in bits 32..47, sequence in 16..31, code in 0..15.
constexpr uint64_t packErrorHandle(uint16_t bucketId, uint16_t sequence, uint64_t code) {
  return (uint64_t{bucketId} << 32) | (uint64_t{sequence} << 16) | (code & 0xFFFF);
}
constexpr uint16_t errorHandleBucketId(uint64_t errorHandle) { return static_cast<uint16_t>(errorHandle >> 32); }

struct ErrorMessage {
  uint32_t size;
  const void* data;
};

class ErrorManager {
public:
  uint32_t init(uint32_t maxBuckets, uint32_t totalKiB, uint32_t maxBucketKiB);
  uint32_t createBucket(uint64_t bucketHandle, Ume_ErrorReportingConfig_t config);
  uint32_t removeBucket(uint64_t bucketHandle);
  bool hasBucket(uint64_t bucketHandle) const;
  uint32_t makeErrorHandle(uint64_t bucketHandle, uint32_t code, uint64_t* errorHandle);
  uint32_t addRecord(uint64_t errorHandle, ErrorMessage message);
  // Removes every bucket and starts the ids and the storage count afresh.
  void clear();

  // The error handles of a bucket's records, oldest first (diagnostics).
  std::vector<uint64_t> recordHandles(uint64_t bucketHandle) const;
  uint32_t storageGivenKiB() const;

private:
  struct Bucket {
    std::mutex mutex;
    uint32_t limitKiB = 0;
    uint16_t id = 0;
    uint16_t sequence = 0;
    uint32_t bytesUsed = 0;
    // Oldest first: room is made by dropping from the front.
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> records;
  };

  std::shared_ptr<Bucket> findBucket(uint64_t bucketHandle) const;
  std::shared_ptr<Bucket> findBucketById(uint16_t id) const;
  uint32_t removeBucketLocked(uint64_t bucketHandle);

  mutable std::mutex m_mutex;
  uint32_t m_maxBuckets = 0;
  uint32_t m_totalKiB = 0;
  uint32_t m_maxBucketKiB = 0;
  std::map<uint16_t, std::shared_ptr<Bucket>> m_buckets;
  std::map<uint64_t, uint16_t> m_handleToId;
  uint16_t m_lastBucketId = 0;
  uint32_t m_givenKiB = 0;
};

}  // namespace ume::dsp
