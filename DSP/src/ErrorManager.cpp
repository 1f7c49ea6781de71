/*
 * Keeps error reports in per-handle buckets under a storage budget. init sets the bucket count and
 * the KiB limits. createBucket maps a bucket handle to a 16-bit id and reserves the bucket's
 * limit. makeErrorHandle packs the id, a per-bucket sequence and a code into an error handle, and
 * addRecord finds the bucket by that id and stores a copy of the message, dropping the oldest
 * records when full. The manager mutex guards the maps and budget counters, while each bucket's
 * own mutex guards its sequence and records and is taken only after the manager mutex is released.
 */
#include "DSP/src/ErrorManager.hpp"

#include <new>

#include "common/RecordFields.hpp"

namespace ume::dsp {

uint32_t ErrorManager::init(uint32_t maxBuckets, uint32_t totalKiB, uint32_t maxBucketKiB) {
  // The product is taken in 64 bits: a wrapped 32-bit product would accept
  // limits that cannot all be given out.
  if (uint64_t{totalKiB} < uint64_t{maxBucketKiB} * maxBuckets) return kErrorStorageLimit;
  // init does not revisit buckets already made, so their reservations stay counted in m_givenKiB.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_maxBuckets = maxBuckets;
  m_totalKiB = totalKiB;
  m_maxBucketKiB = maxBucketKiB;
  return kErrorStateOk;
}

uint32_t ErrorManager::createBucket(uint64_t bucketHandle, Ume_ErrorReportingConfig_t config) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A handle that is already mapped is refused before the config is looked at.
  if (m_handleToId.count(bucketHandle) != 0) return kErrorBucketExists;
  if (fieldWord(config.reportingLevel) != UME_ERROR_REPORTING_LEVEL_BRIEF) return kErrorReportingNotRequested;
  const uint32_t limit = config.storageLimit;
  // m_totalKiB - m_givenKiB is the unreserved budget. For example, with 1024 total and 900 given,
  // a limit of 200 is refused and 124 is accepted.
  if (limit == 0 || limit > m_maxBucketKiB || limit > m_totalKiB - m_givenKiB || m_buckets.size() >= m_maxBuckets) {
    return kErrorStorageLimit;
  }
  // Nothrow new turns a failed allocation into kErrorStateNoMemory instead of an exception.
  auto bucket = std::shared_ptr<Bucket>(new (std::nothrow) Bucket());
  if (!bucket) return kErrorStateNoMemory;
  // Ids wrap at 16 bits; an id still in use is skipped so that a new bucket
  // never takes the place of a live one (there is always a free id, since
  // at most 65536 buckets exist).
  do {
    ++m_lastBucketId;
  } while (m_buckets.count(m_lastBucketId) != 0);
  bucket->limitKiB = limit;
  bucket->id = m_lastBucketId;
  // Both maps and the budget are written only after every check has passed, so a refused call
  // leaves nothing behind.
  m_handleToId[bucketHandle] = bucket->id;
  m_buckets[bucket->id] = bucket;
  m_givenKiB += limit;
  return kErrorStateOk;
}

// The caller must hold m_mutex. The bucket's reservation goes back to the budget, while a thread
// still holding the bucket's shared_ptr keeps its records until it drops it.
uint32_t ErrorManager::removeBucketLocked(uint64_t bucketHandle) {
  auto handleIt = m_handleToId.find(bucketHandle);
  if (handleIt == m_handleToId.end()) return kErrorBucketUnknown;
  auto bucketIt = m_buckets.find(handleIt->second);
  if (bucketIt == m_buckets.end()) return kErrorBucketUnknown;
  m_givenKiB -= bucketIt->second->limitKiB;
  m_buckets.erase(bucketIt);
  m_handleToId.erase(handleIt);
  return kErrorStateOk;
}

uint32_t ErrorManager::removeBucket(uint64_t bucketHandle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return removeBucketLocked(bucketHandle);
}

bool ErrorManager::hasBucket(uint64_t bucketHandle) const { return findBucket(bucketHandle) != nullptr; }

std::shared_ptr<ErrorManager::Bucket> ErrorManager::findBucket(uint64_t bucketHandle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto handleIt = m_handleToId.find(bucketHandle);
  if (handleIt == m_handleToId.end()) return nullptr;
  auto bucketIt = m_buckets.find(handleIt->second);
  return bucketIt == m_buckets.end() ? nullptr : bucketIt->second;
}

// Looks up a bucket by the id unpacked from an error handle, for callers that have no bucket
// handle.
std::shared_ptr<ErrorManager::Bucket> ErrorManager::findBucketById(uint16_t id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_buckets.find(id);
  return it == m_buckets.end() ? nullptr : it->second;
}

uint32_t ErrorManager::makeErrorHandle(uint64_t bucketHandle, uint32_t code, uint64_t* errorHandle) {
  // A bucket removed meanwhile stays alive through this reference.
  const std::shared_ptr<Bucket> bucket = findBucket(bucketHandle);
  if (!bucket || errorHandle == nullptr) return kErrorBucketUnknown;
  std::lock_guard<std::mutex> lock(bucket->mutex);
  // The sequence is raised under the bucket's mutex, so concurrent callers on one bucket get
  // distinct sequence values.
  ++bucket->sequence;
  *errorHandle = packErrorHandle(bucket->id, bucket->sequence, code);
  return kErrorStateOk;
}

uint32_t ErrorManager::addRecord(uint64_t errorHandle, ErrorMessage message) {
  const std::shared_ptr<Bucket> bucket = findBucketById(errorHandleBucketId(errorHandle));
  if (!bucket) return kErrorRecordBucketMissing;
  std::lock_guard<std::mutex> lock(bucket->mutex);
  const uint64_t capacity = uint64_t{bucket->limitKiB} * 1024;
  // A message larger than the whole bucket could never fit, so it is refused before any old record
  // is dropped.
  if (message.size > capacity || message.data == nullptr) return kErrorMessageRefused;
  // The oldest records go first until the new message fits. For example, with a 1024-byte capacity
  // holding records of 600 and 300 bytes, a 400-byte message drops the 600-byte record, raising
  // the free space from 124 to 724.
  while (capacity - bucket->bytesUsed < message.size && !bucket->records.empty()) {
    bucket->bytesUsed -= static_cast<uint32_t>(bucket->records.front().second.size());
    bucket->records.pop_front();
  }
  // The record keeps its own copy of the bytes, so the caller's buffer is not needed after the
  // call.
  std::vector<uint8_t> copy;
  try {
    const auto* bytes = static_cast<const uint8_t*>(message.data);
    copy.assign(bytes, bytes + message.size);
  } catch (const std::bad_alloc&) {
    return kErrorMessageRefused;
  }
  bucket->records.emplace_back(errorHandle, std::move(copy));
  bucket->bytesUsed += message.size;
  return kErrorStateOk;
}

void ErrorManager::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  while (!m_handleToId.empty()) removeBucketLocked(m_handleToId.begin()->first);
  m_buckets.clear();
  // With the counter reset to 0, the next bucket gets id 1.
  m_lastBucketId = 0;
  m_givenKiB = 0;
}

std::vector<uint64_t> ErrorManager::recordHandles(uint64_t bucketHandle) const {
  std::vector<uint64_t> handles;
  const std::shared_ptr<Bucket> bucket = findBucket(bucketHandle);
  if (!bucket) return handles;
  std::lock_guard<std::mutex> lock(bucket->mutex);
  // Handles come out oldest first, the same order in which records are evicted.
  for (const auto& record : bucket->records) handles.push_back(record.first);
  return handles;
}

uint32_t ErrorManager::storageGivenKiB() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_givenKiB;
}

}  // namespace ume::dsp
