// The extension object of libUmeMoxNetRunExtensions.so, for the
// tensor-accelerator backend: bound to the backend's provider record, and
// configured from the extension's JSON file.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tools/NetRun/src/BackendExtensions/HooklessExtension.hpp"
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxSettings.hpp"
#include "api/UmeInterface.h"

namespace ume::mox {

class MOXBackend : public tools::netrun::HooklessExtension {
public:
  // The oldest backend API this extension drives: 5.18 (major 5 only).
  static constexpr uint32_t kBackendApiMajor = 5;
  static constexpr uint32_t kMinBackendApiMinor = 18;

  MOXBackend() : HooklessExtension("MOXBackend") {}

  // Takes the first provider with backend id 6 of the backend library and
  // checks its backend API version.
  bool initialize(void* backendLibraryHandle) override;
  uint32_t getProfilingLevel() override { return m_deviceSettings.profilingLevel; }
  // A new shared-buffer allocator, not yet initialized, when the
  // configuration asks for shared buffers; otherwise empty.
  std::unique_ptr<tools::iotensor::IBufferAlloc> getBufferAllocator() override;

  const std::vector<GraphSettings>& graphSettings() const { return m_graphSettings; }
  const DeviceSettings& deviceSettings() const { return m_deviceSettings; }
  const ContextSettings& contextSettings() const { return m_contextSettings; }
  int32_t memType() const { return m_memType; }
  const UmeInterface_t& backendInterface() const { return m_interface; }

protected:
  bool readConfiguration(const std::string& configFilePath) override;

private:
  // One key under "graphs" (graph 0 in the object form); false ends the
  // reading.
  bool readGraphKey(const rapidjson::Document& document, const std::string& key, bool objectForm);
  // Any other key; false ends the reading.
  bool readOtherKey(const rapidjson::Document& document, const std::string& key, DcvsControlSettings* dcvs);
  // One key under devices/0/cores/0/custom.
  void parseCustomPowerConfig(const rapidjson::Document& document, const std::string& key, DcvsControlSettings* dcvs);
  void readDspArch(const std::string& text);
  void readPdSession(const std::string& text);
  void readPerfProfile(const std::string& text);
  void readMemType(const std::string& text);
  // The checks that need every key read.
  bool checkSettings();

  UmeInterface_t m_interface{};
  void* m_backendHandle = nullptr;
  std::vector<GraphSettings> m_graphSettings;
  DeviceSettings m_deviceSettings;
  ContextSettings m_contextSettings;
  int32_t m_memType = UME_MOX_MEM_UNDEFINED;
};

}  // namespace ume::mox
