// The simulated backend's state, shared by its slots and its control
// exports: the journal of calls, the failures asked for and the provider's
// settings.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ume::moxsim {

// Appends one line to the journal. The journal only observes: a line it
// has no memory for is dropped, so a slot journals after its own work is
// done and answers as that work went.
void journal(const std::string& line) noexcept;
std::string journalText();

// The status the named call is to answer instead of doing its work, once.
std::optional<int32_t> takeFailure(const std::string& name);
bool addFailure(const std::string& name, int32_t status, uint32_t skip);

struct ProviderSettings {
  uint32_t backendId = 6;
  uint32_t apiMajor = 5;
  uint32_t apiMinor = 18;
  uint32_t apiPatch = 0;
  bool loadStub = false;
};
ProviderSettings providerSettings();
void setProviderSettings(const ProviderSettings& settings);

// Forgets the journal and the failures; the provider's settings go back to
// their defaults.
void resetState();

}  // namespace ume::moxsim
