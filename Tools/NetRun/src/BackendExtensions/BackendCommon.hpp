// The common base of both backend extensions: logging, the defaults of the
// operations most extensions leave alone, the graph-name sanitiser and the
// reading of the JSON configuration file.
#pragma once

#include "common/CheckedJson.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::tools::netrun {

class BackendCommon : public virtual IBackend {
public:
  // A graph index that getIndexFromKey could not read.
  static constexpr uint32_t kInvalidGraphIndex = 0xFFFFFFFFu;
  // Configuration files are a few kilobytes; anything larger is refused
  // before it is read (a wrong path such as a device file must not fill
  // memory).
  static constexpr size_t kMaxConfigFileBytes = 16u << 20;
  // Deeper nesting is refused before parsing, so that no recursive walk
  // over the document can run out of stack.
  static constexpr int kMaxConfigNesting = 128;

  bool setupLogging(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel) override;
  bool setPerfProfile(PerfProfile profile) override;
  bool acceptSharedObject(std::shared_ptr<void> object) override;
  std::unique_ptr<iotensor::IBufferAlloc> getBufferAllocator() override;

  // Runs the extension's readConfiguration. A value of the wrong type ends
  // the reading with an error from a typed getter: it is logged here and
  // the result is false, so it never reaches the runner.
  bool loadConfig(std::string configFilePath) final;

  // Every maximal run of characters other than ASCII letters, digits and
  // "_" becomes one "_"; a result that does not start with a letter or "_"
  // gets a leading "_" (the empty name becomes "_").
  virtual std::string sanitizeGraphName(const std::string& name) const;

  // Configuration file functions, shared by both extensions.
  static bool readConfigFile(ume::json::Document& document, const std::string& path);
  static bool validateConfig(const ume::json::Document& document, const char* schemaText);
  // One key path per leaf value (boolean, number, string), in document
  // order: member names and array indices joined by "/". Member names are
  // escaped as JSON-pointer tokens ("~" as "~0", "/" as "~1"), so that every
  // key path resolves with findValue to the value it was made from.
  static std::vector<std::string> collectKeyPaths(const ume::json::Document& document);
  // The value a key path (or a JSON pointer, with its leading "/") names,
  // or null after an error-level message.
  static const ume::json::Value* findValue(const ume::json::Document& document, const std::string& keyPath);

  // Typed getters: the value, or a std::runtime_error naming the key. A
  // value of another JSON type is never converted.
  static bool getBool(const ume::json::Document& document, const std::string& keyPath);
  static int32_t getInt32(const ume::json::Document& document, const std::string& keyPath);
  static uint32_t getUint32(const ume::json::Document& document, const std::string& keyPath);
  static std::string getString(const ume::json::Document& document, const std::string& keyPath);
  // A non-empty object, as compact JSON text.
  static std::string getObject(const ume::json::Document& document, const std::string& keyPath);

  // Ends the reading of a configuration as a value of the wrong type does: a
  // std::runtime_error naming the key, the value it holds and what it takes.
  // For a value the extension refuses, so that no setting is silently kept.
  [[noreturn]] static void refuseValue(const std::string& keyPath, const std::string& value, const char* expected);

  // The array index in a key path's second component (graphs/12/lvrm_mb
  // gives 12), or kInvalidGraphIndex after an error-level message.
  static uint32_t getIndexFromKey(const std::string& keyPath);

protected:
  // The extension's own reading of its configuration file (an empty path
  // means none). Typed getters may throw; loadConfig catches.
  virtual bool readConfiguration(const std::string& configFilePath) = 0;
};

}  // namespace ume::tools::netrun
