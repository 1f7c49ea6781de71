// Reading a configuration file into a document, its key paths, and the
// typed getters.
#include "common/CheckedJson.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"

namespace ume::tools::netrun {

namespace {

enum class ReadResult { Ok, TooLarge, Failed };

// Reads the whole file in fixed-size pieces: no size is taken from the file
// system, so short files, pipes and files whose size cannot be queried read
// the same way, and a file that keeps growing stops at the limit.
ReadResult readWhole(std::FILE* file, size_t limit, std::string* text) {
  char chunk[64 * 1024];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got > limit - text->size()) return ReadResult::TooLarge;
    text->append(chunk, got);
    if (got < sizeof chunk) return std::ferror(file) ? ReadResult::Failed : ReadResult::Ok;
  }
}

// The deepest nesting of objects and arrays outside strings.
int nestingDepth(const std::string& text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

// A member name as a JSON-pointer token (RFC 6901).
std::string pointerToken(const char* name, size_t length) {
  std::string token;
  token.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '~') {
      token += "~0";
    } else if (name[i] == '/') {
      token += "~1";
    } else {
      token.push_back(name[i]);
    }
  }
  return token;
}

void collectFrom(const ume::json::Value& value, const std::string& path, std::vector<std::string>* paths) {
  if (value.IsObject()) {
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
      collectFrom(member->value, path + "/" + pointerToken(member->name.GetString(), member->name.GetStringLength()),
                  paths);
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) collectFrom(value[i], path + "/" + std::to_string(i), paths);
  } else if (!value.IsNull()) {
    paths->push_back(path);
  }
}

std::runtime_error keyError(const std::string& keyPath, const char* what) {
  return std::runtime_error("Value of key (" + keyPath + ") " + what);
}

// findValue for the getters: a missing key is an error of its own.
const ume::json::Value& requireValue(const ume::json::Document& document, const std::string& keyPath) {
  const ume::json::Value* value = BackendCommon::findValue(document, keyPath);
  if (value == nullptr) throw std::runtime_error("Invalid key: " + keyPath);
  return *value;
}

// A floating-point value with no fraction inside [low, high].
bool integralWithin(double value, double low, double high) {
  return std::isfinite(value) && std::trunc(value) == value && value >= low && value <= high;
}

}  // namespace

bool BackendCommon::readConfigFile(ume::json::Document& document, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Cannot open file %s", path.c_str());
    return false;
  }
  std::string text;
  const ReadResult read = readWhole(file, kMaxConfigFileBytes, &text);
  std::fclose(file);
  if (read == ReadResult::TooLarge) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Input file %s is larger than %zu bytes", path.c_str(), kMaxConfigFileBytes);
    return false;
  }
  if (read == ReadResult::Failed) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Cannot read file %s", path.c_str());
    return false;
  }
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever follows it; JSON has no place for one.
  if (text.find('\0') != std::string::npos) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Input file %s is not valid JSON, check format", path.c_str());
    return false;
  }
  if (nestingDepth(text) > kMaxConfigNesting) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Input file %s nests objects and arrays deeper than %d levels", path.c_str(),
                 kMaxConfigNesting);
    extensionLog(UME_LOG_LEVEL_ERROR, "Input file %s is not valid JSON, check format", path.c_str());
    return false;
  }
  document.Parse<rapidjson::kParseDefaultFlags>(text.data(), text.size());
  if (document.HasParseError()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Input file %s is not valid JSON, check format", path.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> BackendCommon::collectKeyPaths(const ume::json::Document& document) {
  std::vector<std::string> paths;
  if (!document.IsObject()) return paths;
  for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
    collectFrom(member->value, pointerToken(member->name.GetString(), member->name.GetStringLength()), &paths);
  }
  return paths;
}

const ume::json::Value* BackendCommon::findValue(const ume::json::Document& document, const std::string& keyPath) {
  if (keyPath.empty()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Empty key provided.");
    return nullptr;
  }
  const std::string pointerText = keyPath[0] == '/' ? keyPath : "/" + keyPath;
  // An allocator of the caller's: a pointer that owns its own leaks it when
  // its parse throws from the constructor.
  ume::json::CheckedAllocator allocator;
  const ume::json::Pointer pointer(pointerText.data(), pointerText.size(), &allocator);
  const ume::json::Value* value = pointer.IsValid() ? pointer.Get(document) : nullptr;
  if (value == nullptr) extensionLog(UME_LOG_LEVEL_ERROR, "Invalid key: %s", keyPath.c_str());
  return value;
}

bool BackendCommon::getBool(const ume::json::Document& document, const std::string& keyPath) {
  const ume::json::Value& value = requireValue(document, keyPath);
  if (!value.IsBool()) throw keyError(keyPath, "is not a bool");
  return value.GetBool();
}

int32_t BackendCommon::getInt32(const ume::json::Document& document, const std::string& keyPath) {
  const ume::json::Value& value = requireValue(document, keyPath);
  if (value.IsInt()) return value.GetInt();
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  if (value.IsDouble() && integralWithin(value.GetDouble(), kLow, kHigh))
    return static_cast<int32_t>(value.GetDouble());
  throw keyError(keyPath, "is not convertible to int32_t");
}

uint32_t BackendCommon::getUint32(const ume::json::Document& document, const std::string& keyPath) {
  const ume::json::Value& value = requireValue(document, keyPath);
  if (value.IsUint()) return value.GetUint();
  constexpr double kHigh = std::numeric_limits<uint32_t>::max();
  if (value.IsDouble() && integralWithin(value.GetDouble(), 0.0, kHigh))
    return static_cast<uint32_t>(value.GetDouble());
  throw keyError(keyPath, "is not convertible to uint32_t");
}

std::string BackendCommon::getString(const ume::json::Document& document, const std::string& keyPath) {
  const ume::json::Value& value = requireValue(document, keyPath);
  if (!value.IsString()) throw keyError(keyPath, "is not a string");
  return std::string(value.GetString(), value.GetStringLength());
}

std::string BackendCommon::getObject(const ume::json::Document& document, const std::string& keyPath) {
  const ume::json::Value& value = requireValue(document, keyPath);
  if (!value.IsObject()) throw keyError(keyPath, "is not an object");
  if (value.ObjectEmpty()) throw keyError(keyPath, "is an empty object");
  ume::json::StringBuffer buffer;
  ume::json::Writer<ume::json::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BackendCommon::refuseValue(const std::string& keyPath, const std::string& value, const char* expected) {
  // Written as a JSON string: quoted, and on one line whatever it holds.
  ume::json::StringBuffer quoted;
  ume::json::Writer<ume::json::StringBuffer> writer(quoted);
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  throw keyError(keyPath, ("is not " + std::string(expected) + ": " + quoted.GetString()).c_str());
}

uint32_t BackendCommon::getIndexFromKey(const std::string& keyPath) {
  const size_t first = keyPath.find('/');
  const size_t second = first == std::string::npos ? std::string::npos : keyPath.find('/', first + 1);
  uint64_t index = 0;
  bool readable = second != std::string::npos;
  for (size_t i = first + 1; readable && i < second; ++i) {
    const char c = keyPath[i];
    index = index * 10 + static_cast<uint64_t>(c - '0');
    // Only a decimal index below the failure value is an index at all.
    readable = c >= '0' && c <= '9' && index < kInvalidGraphIndex;
  }
  if (!readable) {
    extensionLog(UME_LOG_LEVEL_ERROR, "JSON Parsing failed in backend extensions");
    return kInvalidGraphIndex;
  }
  return static_cast<uint32_t>(index);
}

}  // namespace ume::tools::netrun
