// The transports with an open session, so that whatever is still open when
// the stub is released can be closed first.
#pragma once

#include <vector>

namespace ume {
class DspTransport;
}

namespace ume::moxstub {

void registerLiveTransport(DspTransport* transport);
void unregisterLiveTransport(DspTransport* transport);
// A copy taken under the set's mutex: tearing a transport down unregisters
// it, which must not happen under that same lock.
std::vector<DspTransport*> liveTransportsSnapshot();
void clearLiveTransports();

}  // namespace ume::moxstub
