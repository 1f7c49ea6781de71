/*
 * Holds the single current record transport in a process-wide slot whose mutex guards both reading
 * and replacing it. Readers receive their own shared reference.
 */
#include "DSP/src/RecordTransport.hpp"

#include <mutex>
#include <utility>

#include "DSP/src/RemoteSideLiveness.hpp"
#include "common/ExitSafeStatic.hpp"

namespace ume::dsp {

namespace {

struct TransportSlot {
  std::mutex mutex;
  std::shared_ptr<RecordTransport> transport;
};

TransportSlot& transportSlot() {
  // Holds the stub's transport, whose destruction calls into the stub.
  static ExitSafeStatic<TransportSlot> slot(&whileRemoteSideLive<TransportSlot>);
  return slot.get();
}

}  // namespace

std::shared_ptr<RecordTransport> currentRecordTransport() {
  TransportSlot& slot = transportSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.transport;
}

std::shared_ptr<RecordTransport> installRecordTransport(std::shared_ptr<RecordTransport> transport) {
  TransportSlot& slot = transportSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The replaced transport goes back to the caller, so its final release happens after this mutex
  // is unlocked.
  return std::exchange(slot.transport, std::move(transport));
}

}  // namespace ume::dsp
