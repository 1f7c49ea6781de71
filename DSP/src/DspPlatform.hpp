// The platform variables of the DSP backend and their set-up on every
// backend initialisation: the SoC check, where the stub and the skeleton
// are, and the transport the stub created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DSP/src/StubTransport.hpp"

namespace ume::dsp {

// The only SoC model whose signal processor this backend drives.
constexpr uint32_t kDspSocModel = 26;
constexpr const char* kSkelFilePath = "file:///libUmeDspV22Skel.so?ume_skel_handle_invoke&_modver=1.0&_dom=zdsp";
constexpr const char* kStubLibraryName = "libUmeDspV22Stub.so";
constexpr size_t kPlatformTextBytes = 128;

// What the SoC utility says about the machine.
struct DspSocInfo {
  bool supported = false;
  uint32_t model = 0;
  uint16_t socId = 0;
};
using DspSocSourceFn = DspSocInfo (*)();

// The SoC utility's answer. A SoC described by the SoC service library
// (rather than found in the built-in table) is the signal-processor SoC the
// platform layer is built for.
DspSocInfo systemDspSocInfo();
// Replaces the source (null restores the system's); for tests of the core.
void setDspSocSource(DspSocSourceFn source);
DspSocInfo currentDspSocInfo();

// Replaces where this library's directory is taken from; for tests of the
// core, which is linked into a test program instead of the library. Null
// restores the library's own directory.
using LibraryDirectoryFn = std::string (*)();
void setLibraryDirectorySource(LibraryDirectoryFn source);

namespace platform {

uint16_t socId();
uint32_t socModel();
uint32_t processorType();
const char* skelFilePath();
const char* stubName();
std::string skelPath();
std::string stubPath();

// 0xFFFFFFFF (with a message) for a null text or one of 128 characters or more.
uint32_t setSkelFilePath(const char* path);
uint32_t setStubName(const char* name);

// true when the SoC model has float graphs (36, 41, 42, 43).
bool supportsFloatGraphs();

// The stub's transport while the platform is up. Set and cleared only under
// the backend-init mutex; senders take the current transport through
// currentRecordTransport().
std::shared_ptr<StubTransport> transport();
void setTransport(std::shared_ptr<StubTransport> transport);

// Whether a backend-init record has been sent since the platform came up,
// so the skeleton may hold backend state that a terminate record releases.
bool skeletonMayHoldBackend();
void setSkeletonMayHoldBackend(bool held);

// Whether the stub's RPC memory has been switched on (and not off since).
bool rpcMemoryOn();
void setRpcMemoryOn(bool on);

}  // namespace platform

// The URI with the library's file name replaced by its full path in
// directory; empty when directory is empty.
std::string getSkelPathFromUri(const std::string& uri, const std::string& directory);

namespace DspStartup {
// 0; 3 for a SoC model other than 26; 4 when a variable cannot be set.
uint32_t onLoad();
}  // namespace DspStartup

}  // namespace ume::dsp
