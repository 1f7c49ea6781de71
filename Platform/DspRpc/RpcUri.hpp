// Parsing of the URIs that name a skeleton library and its entry.
#pragma once

#include <optional>
#include <string>

namespace ume::dspsim {

struct RpcUri {
  std::string library;  // a bare file name, or an absolute path
  bool absolute = false;
  std::string entry;
  std::string moduleVersion;
  std::string domain;
};

// "file:///<library>?<entry>&_modver=<v>&_dom=<d>"; the four-slash form
// "file:////abs/path/lib.so?..." names an absolute path. A bare name may not
// hold a slash, so it cannot leave the library directory. Other keys are
// ignored; a key without "=" makes the URI malformed.
std::optional<RpcUri> parseRpcUri(const std::string& text);

// Domain number of a "_dom" value: "zdsp" is 3, "zdspN" is 3 + N.
uint32_t domainNumber(const std::string& domain);

}  // namespace ume::dspsim
