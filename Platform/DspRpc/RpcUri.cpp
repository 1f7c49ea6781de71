/*
 * Splits a skeleton URI into its library, entry and optional keys, and maps a "_dom" value to a
 * domain number.
 */
#include "Platform/DspRpc/RpcUri.hpp"

#include <cctype>
#include <cstdint>

namespace ume::dspsim {
namespace {

constexpr char kScheme[] = "file:///";
constexpr uint32_t kFirstDomain = 3;

bool isIdentifier(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

bool isBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

std::optional<RpcUri> parseRpcUri(const std::string& text) {
  const std::string scheme = kScheme;
  if (text.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  const size_t query = text.find('?', scheme.size());
  if (query == std::string::npos) return std::nullopt;

  RpcUri uri;
  uri.library = text.substr(scheme.size(), query - scheme.size());
  uri.absolute = !uri.library.empty() && uri.library[0] == '/';
  // An absolute path must name more than "/" and may not end in a slash; a bare name must pass
  // isBareFileName.
  if (uri.absolute ? uri.library.size() < 2 || uri.library.back() == '/' : !isBareFileName(uri.library)) {
    return std::nullopt;
  }

  size_t start = query + 1;
  bool first = true;
  while (true) {
    const size_t end = text.find('&', start);
    const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (first) {
      // The entry is the first item and must be a non-empty run of letters, digits and
      // underscores, so "?&x=1" fails.
      if (!isIdentifier(item)) return std::nullopt;
      uri.entry = item;
      first = false;
    } else {
      const size_t equals = item.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      const std::string key = item.substr(0, equals);
      const std::string value = item.substr(equals + 1);
      // A repeated key keeps its last value, and an empty value is accepted.
      if (key == "_modver") uri.moduleVersion = value;
      if (key == "_dom") uri.domain = value;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return uri;
}

uint32_t domainNumber(const std::string& domain) {
  const std::string base = "zdsp";
  if (domain.compare(0, base.size(), base) != 0 || domain.size() == base.size()) return kFirstDomain;
  uint32_t extra = 0;
  for (size_t i = base.size(); i < domain.size(); ++i) {
    // Checking extra before each step bounds it at 1000 * 10 + 9 = 10009, so the sum cannot
    // overflow, and one more digit returns 3. A non-digit also returns 3, so "zdsp2" gives 5 but
    // "zdsp2a" gives 3.
    if (!std::isdigit(static_cast<unsigned char>(domain[i])) || extra > 1000) return kFirstDomain;
    extra = extra * 10 + static_cast<uint32_t>(domain[i] - '0');
  }
  return kFirstDomain + extra;
}

}  // namespace ume::dspsim
