#include "DSP/src/BackendControl.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/SkelLogLevel.hpp"
#include "DSP/src/StubLoader.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

constexpr uint32_t kOpPackageMinimumBytes = 24;

// Size of the string entry of an n-character string: 8 + (n + 8) rounded
// down to a multiple of 8, so the NUL always fits.
uint64_t stringEntryBytes(uint64_t length) { return 8 + ((length + 8) & ~uint64_t{7}); }

struct RunOutcome {
  uint32_t result;
  uint32_t skelStatus;
  bool ok() const { return result == kTransportOk && skelStatus == 0; }
};

// A control record travels in host memory; it has no reply buffer.
RunOutcome runControlRecord(RecordTransport& transport, const void* record, uint32_t size) {
  RunOutcome outcome{kTransportOk, kSkelStatusPreset};
  outcome.result = transport.run(record, size, nullptr, 0, nullptr, 0, &outcome.skelStatus, nullptr);
  return outcome;
}

uint32_t logExit(const char* function, uint32_t code) {
  UME_DSP_LOGI("%s exits with %u\n", function, code);
  return code;
}

// The transport for this backend: the platform's while it is up and its
// session alive, else a new one from the stub. A session lost to a crash or
// a reset stays lost, so a new backend is how an application recovers while
// others still live; the lost transport is closed when the last call in
// flight on it lets go. Null (with the message) when the stub made none.
std::shared_ptr<StubTransport> obtainTransport(const StubFunctions& stub, const BackendInitOptions& options) {
  std::shared_ptr<StubTransport> current = platform::transport();
  if (current && !current->sessionLost()) return current;
  DspTransportSettings settings;
  settings.uri = platform::skelFilePath();
  settings.alternateUri = platform::skelPath();
  settings.signedPd = options.pdSession != 0 ? 1 : 0;
  // Held until the wrapper owns it: a wrapper that cannot be made deletes it.
  std::unique_ptr<IDspTransport> created(stub.createInstance(&settings));
  if (created == nullptr) {
    UME_DSP_LOGE("error in DspTransportFactory::createInstance(settings)\n");
    return nullptr;
  }
  auto transport = std::make_shared<StubTransport>(created.get());
  created.release();
  platform::setTransport(transport);
  return transport;
}

uint32_t sendBackendInit(RecordTransport& transport, const BackendInitOptions& options) {
  uint32_t size = 0;
  buildBackendControlMessageSize(BackendControlKind::Init, &size);
  alignas(kFlatAlignment) uint8_t record[kBackendInitRecordBytes];
  if (buildBackendControlMessage(BackendControlKind::Init, &options, size, record) != 0) {
    UME_DSP_LOGE("error in writing flat data\n");
    return UME_BACKEND_ERROR_CANNOT_INITIALIZE;
  }
  const RunOutcome outcome = runControlRecord(transport, record, size);
  if (outcome.result == kTransportCrashed || outcome.result == kTransportReset) {
    UME_DSP_LOGE("ZDSP crashed\n");
    return kBackendCommsLost;
  }
  if (!outcome.ok()) {
    UME_DSP_LOGE("Error from rpc for backend initialization\n");
    return kBackendSkelError;
  }
  return 0;
}

void sendBackendTerminate(RecordTransport& transport) {
  alignas(kFlatAlignment) uint8_t record[kBackendTerminateRecordBytes];
  if (buildBackendControlMessage(BackendControlKind::Terminate, nullptr, sizeof record, record) != 0) {
    UME_DSP_LOGE("error in writing flat data\n");
    return;
  }
  const RunOutcome outcome = runControlRecord(transport, record, sizeof record);
  if (outcome.result == kTransportCrashed) {
    UME_DSP_LOGE("ZDSP crashed\n");
  } else if (!outcome.ok()) {
    UME_DSP_LOGE("Error from rpc for backend termination\n");
  }
}

}  // namespace

int32_t buildBackendControlMessageSize(BackendControlKind kind, uint32_t* size) {
  if (size == nullptr) return -1;
  switch (kind) {
    case BackendControlKind::Init: *size = kBackendInitRecordBytes; return 0;
    case BackendControlKind::Terminate: *size = kBackendTerminateRecordBytes; return 0;
    default: return -1;
  }
}

int32_t buildBackendControlMessage(BackendControlKind kind, const BackendInitOptions* options, uint32_t bufferSize,
                                   void* buffer) {
  if (buffer == nullptr) return -1;
  if (kind == BackendControlKind::Init) {
    if (options == nullptr || bufferSize < kBackendInitRecordBytes) return -1;
    FlatWriter writer(buffer, kBackendInitRecordBytes);
    writer.header(FlatDataTag::BackendInit);
    const uint8_t optionBytes[3] = {options->option0, options->option1, options->pdSession};
    writer.bytes(8, optionBytes, sizeof optionBytes);
    writer.u32(12, options->dspArch);
    return writer.ok() ? 0 : -1;
  }
  if (kind == BackendControlKind::Terminate) {
    if (bufferSize < kBackendTerminateRecordBytes) return -1;
    FlatWriter writer(buffer, kBackendTerminateRecordBytes);
    writer.header(FlatDataTag::BackendTerminate);
    return writer.ok() ? 0 : -1;
  }
  return -1;
}

int32_t opPackageRequestSize(BackendControlKind kind, const char* path, const char* provider, const char* target,
                             uint32_t* size) {
  if (kind != BackendControlKind::OpPackage || path == nullptr || provider == nullptr || size == nullptr) return -1;
  uint64_t bytes = 8 + stringEntryBytes(std::strlen(path)) + stringEntryBytes(std::strlen(provider));
  if (target != nullptr) bytes += stringEntryBytes(std::strlen(target));
  const std::optional<uint32_t> field = flatSizeField(bytes);
  if (!field) return -1;
  *size = *field;
  return 0;
}

int32_t writeOpPackageRequest(BackendControlKind kind, uint32_t size, const char* path, const char* provider,
                              const char* target, void* buffer) {
  if (buffer == nullptr || size < kOpPackageMinimumBytes || kind != BackendControlKind::OpPackage || path == nullptr ||
      provider == nullptr) {
    UME_DSP_LOGE(
        "Invalid parameter passed int when writing to flattened "
        "backend data\n");
    return -1;
  }
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::OpPackage);
  uint32_t offset = sizeof(FlatDataHeader);
  for (const char* text : {path, provider, target}) {
    if (text == nullptr) continue;
    const uint64_t length = std::strlen(text);
    const uint64_t entryBytes = stringEntryBytes(length);
    const uint32_t remaining = size - offset;
    if (remaining < 8 || remaining < entryBytes) {
      UME_DSP_LOGE("Insufficient buffer size when writing to flattened backend data\n");
      return -1;
    }
    writer.u32(offset, static_cast<uint32_t>(entryBytes));
    writer.u32(offset + 4, static_cast<uint32_t>(length + 1));
    writer.bytes(offset + 8, text, static_cast<uint32_t>(length + 1));
    offset += static_cast<uint32_t>(entryBytes);
  }
  return writer.ok() ? 0 : -1;
}

uint32_t umeBackendInit(const BackendInitOptions& options) {
  if (!currentDspSocInfo().supported) {
    UME_DSP_LOGE("umeBackend SOC not support\n");
    return UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED;
  }
  uint32_t code = 0;
  if (DspStartup::onLoad() != 0) {
    UME_DSP_LOGE("error in DspStartup::onLoad()\n");
    code = UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED;
  }
  std::optional<StubFunctions> stub;
  if (code == 0) {
    if (loadRemoteFuncs(platform::stubPath()) != kStubLoaded) {
      UME_DSP_LOGE("Failed to load remote symbols in backend init.\n");
      code = UME_COMMON_ERROR_PLATFORM_NOT_SUPPORTED;
    } else {
      stub = stubFunctions();
    }
  }
  std::shared_ptr<StubTransport> transport;
  if (code == 0) {
    transport = obtainTransport(*stub, options);
    if (!transport) code = UME_COMMON_ERROR_MEM_ALLOC;
  }
  // A failure so far has installed nothing; a transport of live backends
  // stays as it is.
  if (code != 0) return logExit("umeBackendInit", code);

  if (!switchRpcMemoryOn(*stub)) {
    UME_DSP_LOGE("error in DspMemoryAllocator::rpcMemoryInit()\n");
    return logExit("umeBackendInit", UME_COMMON_ERROR_MEM_ALLOC);
  }
  platform::setSkeletonMayHoldBackend(true);
  code = sendBackendInit(*transport, options);
  if (code == 0) code = setSkelLogLevelAtBackendInit();
  return logExit("umeBackendInit", code);
}

uint32_t umeBackendRegisterOpPackage(const char* path, const char* provider, const char* target) {
  const std::shared_ptr<RecordTransport> transport = currentRecordTransport();
  if (!transport) {
    UME_DSP_LOGE("Transport Instance is NULL\n");
    return logExit("umeBackendRegisterOpPackage", UME_BACKEND_ERROR_CANNOT_INITIALIZE);
  }
  uint32_t size = 0;
  std::vector<uint64_t> storage;  // 8-byte aligned host buffer
  if (opPackageRequestSize(BackendControlKind::OpPackage, path, provider, target, &size) == 0) {
    storage.assign(size / sizeof(uint64_t), 0);
  }
  if (storage.empty() ||
      writeOpPackageRequest(BackendControlKind::OpPackage, size, path, provider, target, storage.data()) != 0) {
    UME_DSP_LOGE("error in writing flat data\n");
    return logExit("umeBackendRegisterOpPackage", UME_BACKEND_ERROR_OP_PACKAGE_REGISTRATION_FAILED);
  }
  const RunOutcome outcome = runControlRecord(*transport, storage.data(), size);
  uint32_t code = 0;
  if (outcome.result == kTransportCrashed) {
    UME_DSP_LOGE("ZDSP crashed\n");
    code = UME_BACKEND_ERROR_CANNOT_INITIALIZE;
  } else if (!outcome.ok()) {
    UME_DSP_LOGE("Error from rpc for backend op package registration\n");
    code = UME_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
  }
  return logExit("umeBackendRegisterOpPackage", code);
}

namespace {

uint32_t takePlatformDown(bool sendTerminate) {
  const std::shared_ptr<StubTransport> transport = platform::transport();
  if (transport) {
    if (sendTerminate) sendBackendTerminate(*transport);
  } else {
    UME_DSP_LOGW("Transport Instance is NULL\n");
  }
  // A memory the stub would not switch off stays on for the next start; the
  // rest still goes down, as the backends are gone already.
  uint32_t code = 0;
  const std::optional<StubFunctions> stub = stubFunctions();
  if (stub && !switchRpcMemoryOff(*stub)) {
    UME_DSP_LOGE("error in DspMemoryAllocator::rpcMemoryDeinit()\n");
    code = UME_COMMON_ERROR_MEM_ALLOC;
  }
  if (transport) {
    const uint32_t teardown = transport->teardown();
    if (teardown != kTransportOk && teardown != kTransportCrashed) {
      UME_DSP_LOGE("error in IDspTransport::teardown()\n");
      return logExit("umeBackendTerminate", UME_BACKEND_ERROR_TERMINATE_FAILED);
    }
    // Calls still in flight hold their own reference; the stub's object is
    // deleted with the last of them.
    platform::setTransport(nullptr);
  }
  platform::setSkeletonMayHoldBackend(false);
  return logExit("umeBackendTerminate", code);
}

}  // namespace

uint32_t umeBackendTerminate() { return takePlatformDown(true); }

void takeDownAfterFailedStart() noexcept {
  // Runs while a failed start unwinds. A take-down that throws part way
  // leaves the rest up; the next start reuses what it finds, and the failed
  // start's own answer stands.
  try {
    if (platform::transport() || platform::rpcMemoryOn()) takePlatformDown(platform::skeletonMayHoldBackend());
  } catch (...) {
    UME_DSP_LOGE("taking the platform down after a failed start failed\n");
  }
}

}  // namespace ume::dsp
