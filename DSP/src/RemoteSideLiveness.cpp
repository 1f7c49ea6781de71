#include "DSP/src/RemoteSideLiveness.hpp"

#include <atomic>

namespace ume::dsp {

namespace {

// Constant-initialised and trivially destructible, so any static
// destructor may read them, whatever its order.
std::atomic<uint32_t> g_liveBackends{0};
std::atomic<bool> g_transportInstalled{false};

}  // namespace

void noteLiveBackends(uint32_t count) { g_liveBackends = count; }
void noteTransportInstalled(bool installed) { g_transportInstalled = installed; }
bool remoteSideLive() { return g_liveBackends.load() != 0 || g_transportInstalled.load(); }

}  // namespace ume::dsp
