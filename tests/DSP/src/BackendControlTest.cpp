// The backend control records byte by byte, the op-package sender's result
// table, and where the platform looks for the stub and the skeleton.
#include "DSP/src/BackendControl.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/ModulePath.hpp"

namespace ume::dsp {
namespace {

using test::LogCapture;
using test::recordWords;
using test::ScopedTransport;

TEST(BackendControlRecords, InitRecordCarriesTheOptionsUnchanged) {
  uint32_t size = 0;
  ASSERT_EQ(buildBackendControlMessageSize(BackendControlKind::Init, &size), 0);
  ASSERT_EQ(size, 16u);
  BackendInitOptions options;
  options.option0 = 1;
  options.pdSession = 1;
  options.dspArch = 24;
  // The 0xEE fill makes any byte the builder skips visible in the comparison; the expected bytes
  // are the size word 16, the Init tag 11, the three options, and dspArch 24 as the last
  // little-endian word.
  std::vector<uint8_t> record(16, 0xEE);
  ASSERT_EQ(buildBackendControlMessage(BackendControlKind::Init, &options, 16, record.data()), 0);
  // The padding byte is written as 0: nothing uninitialised leaves the host.
  EXPECT_EQ(record, std::vector<uint8_t>({0x10, 0, 0, 0, 0x0B, 0, 0, 0, 1, 0, 1, 0, 0x18, 0, 0, 0}));
}

// Terminate carries no options, so nullptr is passed and the record is only the two header words:
// size 8 and tag 13.
TEST(BackendControlRecords, TerminateRecordIsAHeaderOnly) {
  uint32_t size = 0;
  ASSERT_EQ(buildBackendControlMessageSize(BackendControlKind::Terminate, &size), 0);
  ASSERT_EQ(size, 8u);
  std::vector<uint8_t> record(8, 0xEE);
  ASSERT_EQ(buildBackendControlMessage(BackendControlKind::Terminate, nullptr, 8, record.data()), 0);
  EXPECT_EQ(recordWords(record), std::vector<uint32_t>({8, 13}));
}

// Each call breaks one precondition: OpPackage has no fixed size, 15 and 7 are one byte short of
// the Init and Terminate sizes, Init needs options, OpPackage is not built here, and the output
// must not be null.
TEST(BackendControlRecords, RefusedRequestsWriteNothing) {
  BackendInitOptions options;
  std::vector<uint8_t> record(16, 0xEE);
  const std::vector<uint8_t> untouched = record;
  uint32_t size = 0;
  EXPECT_EQ(buildBackendControlMessageSize(BackendControlKind::OpPackage, &size), -1);
  EXPECT_EQ(buildBackendControlMessage(BackendControlKind::Init, &options, 15, record.data()), -1);
  EXPECT_EQ(buildBackendControlMessage(BackendControlKind::Init, nullptr, 16, record.data()), -1);
  EXPECT_EQ(buildBackendControlMessage(BackendControlKind::Terminate, nullptr, 7, record.data()), -1);
  EXPECT_EQ(buildBackendControlMessage(BackendControlKind::OpPackage, &options, 16, record.data()), -1);
  EXPECT_EQ(buildBackendControlMessage(BackendControlKind::Init, &options, 16, nullptr), -1);
  // Comparing with the copy shows that no refused call wrote even part of a record before failing.
  EXPECT_EQ(record, untouched);
}

struct OpPackageSizeCase {
  const char* path;
  const char* provider;
  const char* target;
  uint32_t size;
};

// Each string entry is an 8-byte head plus the string and its terminator, rounded up to a multiple
// of 8, after an 8-byte record header. For example, "abcd" takes 5 bytes, rounded to 8, so its
// entry is 16 and the record is 8+16+16=40. "abcdefgh" takes 9 bytes, rounded to 16, giving 48. A
// null target adds no entry, but "" still needs a 16-byte one.
TEST(BackendControlRecords, OpPackageSizesFollowTheEntryRule) {
  const OpPackageSizeCase cases[] = {
      {"abcd", "prov", nullptr, 40},      // two 16-byte entries
      {"abcdefgh", "prov", nullptr, 48},  // 8 characters take a 24-byte entry
      {"abcd", "prov", "", 56},           // an empty target adds 16
      {"abcd", "prov", "CPU", 56},       {"", "", nullptr, 40},
  };
  for (const OpPackageSizeCase& c : cases) {
    uint32_t size = 0;
    ASSERT_EQ(opPackageRequestSize(BackendControlKind::OpPackage, c.path, c.provider, c.target, &size), 0);
    EXPECT_EQ(size, c.size) << c.path << " " << c.provider;
  }
  uint32_t size = 0;
  // Only the OpPackage kind has a variable size; other kinds are refused with -1.
  EXPECT_EQ(opPackageRequestSize(BackendControlKind::Init, "a", "b", nullptr, &size), -1);
}

TEST(BackendControlRecords, OpPackageEntriesAreLaidOutOnEightByteBoundaries) {
  std::vector<uint8_t> record(40, 0xEE);
  ASSERT_EQ(writeOpPackageRequest(BackendControlKind::OpPackage, 40, "/lib", "prov", nullptr, record.data()), 0);
  // In each entry, the first word is the entry's length (16) and the second is the string length
  // with its terminator (5), followed by the characters zero-padded to the 8-byte boundary.
  const std::vector<uint8_t> expected = {40, 0, 0, 0, 12, 0, 0, 0,                                   // header
                                         16, 0, 0, 0, 5,  0, 0, 0, '/', 'l', 'i', 'b', 0, 0, 0, 0,   // path
                                         16, 0, 0, 0, 5,  0, 0, 0, 'p', 'r', 'o', 'v', 0, 0, 0, 0};  // provider
  EXPECT_EQ(record, expected);
}

TEST(BackendControlRecords, OpPackageWriterRefusesShortBuffers) {
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  std::vector<uint8_t> record(64, 0);
  // 23 bytes is reported as an invalid parameter, while 32 bytes, still short of the 40 needed, is
  // reported as an insufficient buffer; the expected log follows this call order.
  EXPECT_EQ(writeOpPackageRequest(BackendControlKind::OpPackage, 23, "a", "b", nullptr, record.data()), -1);
  EXPECT_EQ(writeOpPackageRequest(BackendControlKind::OpPackage, 32, "abcd", "prov", nullptr, record.data()), -1);
  EXPECT_EQ(writeOpPackageRequest(BackendControlKind::Init, 40, "abcd", "prov", nullptr, record.data()), -1);
  EXPECT_EQ(LogCapture::texts(), std::vector<std::string>({"UmeDsp <E> Invalid parameter passed int when "
                                                           "writing to flattened backend data\n",
                                                           "UmeDsp <E> Insufficient buffer size when "
                                                           "writing to flattened backend data\n",
                                                           "UmeDsp <E> Invalid parameter passed int when "
                                                           "writing to flattened backend data\n"}));
}

struct RegisterCase {
  uint32_t transportResult;
  uint32_t skelStatus;
  uint32_t code;
  const char* message;
};

TEST(BackendControlOpPackage, TransportResultsMapToTheirCodes) {
  const RegisterCase cases[] = {
      {0, 0, 0, nullptr},
      {4, 0, 4000, "UmeDsp <E> ZDSP crashed\n"},
      {7, 0, 4005, "UmeDsp <E> Error from rpc for backend op package registration\n"},
      {8, 0, 4005, "UmeDsp <E> Error from rpc for backend op package registration\n"},
      {0, 3, 4005, "UmeDsp <E> Error from rpc for backend op package registration\n"},
  };
  for (const RegisterCase& c : cases) {
    // Capture and transport are made fresh per case, so each case sees only its own request and
    // log lines.
    LogCapture capture(UME_LOG_LEVEL_ERROR);
    ScopedTransport transport;
    transport->result = c.transportResult;
    transport->skelStatus = c.skelStatus;
    EXPECT_EQ(umeBackendRegisterOpPackage("/pkg/libOps.so", "OpsProvider", "DSP"), c.code) << c.transportResult;
    ASSERT_EQ(transport->requests().size(), 1u);
    // The path needs 15 bytes, rounded to 16, giving a 24-byte entry. "OpsProvider" needs 12,
    // rounded to 16, also giving 24. "DSP" needs 4, rounded to 8, giving 16.
    EXPECT_EQ(transport->requests()[0].input.size(), 72u);  // 8 + 24 + 24 + 16
    // Registration sends input only, with no in/out or output buffer.
    EXPECT_EQ(transport->requests()[0].inOutSize + transport->requests()[0].outputSize, 0u);
    EXPECT_EQ(LogCapture::texts(), c.message ? std::vector<std::string>({c.message}) : std::vector<std::string>());
  }
}

TEST(BackendControlOpPackage, WithoutATransportNothingIsSent) {
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  // Without a ScopedTransport there is no transport, so the call returns 4000 and logs only the
  // null-transport line.
  EXPECT_EQ(umeBackendRegisterOpPackage("/pkg/libOps.so", "OpsProvider", nullptr), 4000u);
  EXPECT_EQ(LogCapture::texts(), std::vector<std::string>({"UmeDsp <E> Transport Instance is NULL\n"}));
}

TEST(DspPlatformPaths, TheSkeletonIsNamedByItsFullPathInTheLibrarysDirectory) {
  // A directory with or without its trailing slash yields the same URI. An empty directory yields
  // an empty string rather than a bare file name, unlike joinDirectory with an empty directory,
  // which returns the name alone.
  EXPECT_EQ(getSkelPathFromUri(kSkelFilePath, "/opt/ume/lib/"),
            "file:////opt/ume/lib/"
            "libUmeDspV22Skel.so?ume_skel_handle_invoke&_modver=1.0&_dom=zdsp");
  EXPECT_EQ(getSkelPathFromUri(kSkelFilePath, "/opt/ume/lib"),
            "file:////opt/ume/lib/"
            "libUmeDspV22Skel.so?ume_skel_handle_invoke&_modver=1.0&_dom=zdsp");
  EXPECT_EQ(getSkelPathFromUri(kSkelFilePath, ""), "");
  EXPECT_EQ(joinDirectory("/a/", "b.so"), "/a/b.so");
  EXPECT_EQ(joinDirectory("/a", "b.so"), "/a/b.so");
  EXPECT_EQ(joinDirectory("", "b.so"), "b.so");
}

TEST(DspPlatformPaths, ModulePathsComeFromTheLoadedModule) {
  std::string path = "stale";
  // A null address fails and also clears the output, so "stale" does not survive.
  EXPECT_FALSE(getModulePathFromAddress(nullptr, path));
  EXPECT_EQ(path, "");
  ASSERT_TRUE(getModulePathFromAddress(reinterpret_cast<const void*>(&getThisLibraryDirectory), path));
  EXPECT_FALSE(path.empty());
  const std::string directory = getThisLibraryDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
  // rfind with position 0 is a prefix test: the module path must start with the library directory,
  // which ends in '/'.
  EXPECT_EQ(path.rfind(directory, 0), 0u);
}

TEST(DspPlatformPaths, PlatformTextsRefuseTooLongValues) {
  LogCapture capture(UME_LOG_LEVEL_ERROR);
  const std::string tooLong(128, 'x');
  // 128 characters is refused while 127 is accepted. The accepted name stays set in the platform's
  // state after the test.
  EXPECT_EQ(platform::setStubName(tooLong.c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(platform::setSkelFilePath(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(platform::setStubName(std::string(127, 'y').c_str()), 0u);
  EXPECT_EQ(std::string(platform::stubName()), std::string(127, 'y'));
  // Only the two refused calls log at error level; the accepted one logs nothing.
  EXPECT_EQ(LogCapture::lines().size(), 2u);
}

}  // namespace
}  // namespace ume::dsp
