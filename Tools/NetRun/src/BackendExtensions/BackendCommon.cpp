/*
 * Defaults shared by the backend extensions. Logging setup replaces any earlier logger. Perf
 * profiles and shared objects are accepted but ignored, and no buffer allocator is offered.
 * Configuration loading turns any exception from readConfiguration into a logged false. Graph
 * names are sanitised without std::regex.
 */
#include "Tools/NetRun/src/BackendExtensions/BackendCommon.hpp"

#include <exception>

#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "common/Logger.hpp"

namespace ume::tools::netrun {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The word characters of the ECMAScript grammar's \w, whatever the locale.
bool isWordCharacter(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool BackendCommon::setupLogging(UmeLog_Callback_t callback, UmeLog_Level_t maxLogLevel) {
  // Bad arguments are refused before the previous logger is touched, so a failed call leaves
  // logging as it was.
  if (callback == nullptr || !log::isValidLevel(maxLogLevel)) return false;
  const uint64_t previous = extensionLogHandle();
  // A handle of 0 means no logger was set up earlier.
  if (previous != 0) log::loggerRegistry().erase(previous);
  uint64_t status = 0;
  const uint64_t handle = log::Logger::create(callback, maxLogLevel, &status);
  setExtensionLogHandle(handle);
  // True only when create reports a status of 0.
  return status == 0;
}

bool BackendCommon::setPerfProfile(PerfProfile /*profile*/) {
  extensionLog(UME_LOG_LEVEL_WARN,
               "Current backend extension does not support perf profile. Any input passed using --perf_profile will "
               "not affect the performance");
  return true;
}

bool BackendCommon::acceptSharedObject(std::shared_ptr<void> object) {
  // This extension's reference is dropped at once; the object lives on only through other owners.
  object.reset();
  return true;
}

std::unique_ptr<iotensor::IBufferAlloc> BackendCommon::getBufferAllocator() { return nullptr; }

bool BackendCommon::loadConfig(std::string configFilePath) {
  // Catching everything keeps exceptions from readConfiguration, including those from the typed
  // getters, from reaching the caller.
  try {
    return readConfiguration(configFilePath);
  } catch (const std::exception& error) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Backend config file %s rejected: %s", configFilePath.c_str(), error.what());
  } catch (...) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Backend config file %s rejected: unknown error", configFilePath.c_str());
  }
  return false;
}

std::string BackendCommon::sanitizeGraphName(const std::string& name) const {
  // Written out rather than with std::regex, whose matcher recurses per
  // character and can exhaust the stack on a long name.
  std::string result;
  // The extra byte is room for a leading "_".
  result.reserve(name.size() + 1);
  // inRun is set only after a "_" written for a replaced run, so "a--b" gives "a_b". A literal "_"
  // resets it, so "a_-b" gives "a__b", and "9x" gives "_9x".
  bool inRun = false;
  for (char c : name) {
    if (isWordCharacter(c)) {
      result.push_back(c);
      inRun = false;
    } else if (!inRun) {
      result.push_back('_');
      inRun = true;
    }
  }
  if (result.empty() || !(isAsciiLetter(result[0]) || result[0] == '_')) result.insert(0, "_");
  return result;
}

}  // namespace ume::tools::netrun
