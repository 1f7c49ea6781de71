// Reading the simulated accelerator backend's journal in tests.
#pragma once

#include <string>
#include <vector>

#include "Platform/Mox/UmeMoxControl.h"

namespace ume::test {

// The whole journal, one line per call.
inline std::string umeMoxJournal() {
  std::vector<char> text(UmeMox_readJournal(nullptr, 0) + 1);
  UmeMox_readJournal(text.data(), text.size());
  return text.data();
}

// How often part occurs in text (overlapping occurrences count).
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace ume::test
