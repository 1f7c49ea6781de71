// UmeSaver_initialize's rules: parsing, the order rules, the open modes, the
// time stamp and switching to a new pair of files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <vector>

#include "Tools/Saver/ProgramFrame.hpp"
#include "Tools/Saver/Saver.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "Tools/Saver/SaverTimestamp.hpp"
#include "support/SaverTestSupport.hpp"

namespace ume::saver {
namespace {

using test::LogCapture;
using test::readFile;
using test::ScratchDirectory;

// Tests drive a Saver object directly through applyConfig. Each test starts from a fresh Saver
// whose output directory is a per-test scratch directory and whose log lines go to LogCapture at
// debug level. The small builders each make one config record, ConfigList turns a vector of them
// into the null-terminated pointer array applyConfig takes, and apply wraps both steps. Checks
// then look at the returned code, the captured log text, the names and backend id the Saver
// reports, and the files on disk. Tests that check file contents read them only after destroying
// the Saver, and HeaderOnCreatesBothFilesAnew finds the footer there at that point.
UmeSaver_Config_t directory(const char* path) {
  UmeSaver_Config_t c{};
  c.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
  c.outputDirectory = path;
  return c;
}
// Either name may be null, which is how UnparsableListsChangeNothing reaches the null-name check.
UmeSaver_Config_t files(const char* model, const char* data) {
  UmeSaver_Config_t c{};
  c.option = UME_SAVER_CONFIG_OPTION_FILE_CONFIG;
  c.fileConfig = {model, data};
  return c;
}
// Serves the header, footer and time-stamp options, each of which carries a single byte flag.
UmeSaver_Config_t byteOption(UmeSaver_ConfigOption_t option, uint8_t value) {
  UmeSaver_Config_t c{};
  c.option = option;
  c.appendTimestamp = value;  // every byte member shares the union's first byte
  return c;
}
UmeSaver_Config_t backendId(uint32_t id) {
  UmeSaver_Config_t c{};
  c.option = UME_SAVER_CONFIG_OPTION_BACKEND_ID;
  c.backendId = id;
  return c;
}
// The cast lets a number with no named option, such as 6 in UnparsableListsChangeNothing, reach
// the parser's unknown-option branch.
UmeSaver_Config_t rawOption(uint32_t option) {
  UmeSaver_Config_t c{};
  c.option = static_cast<UmeSaver_ConfigOption_t>(option);
  return c;
}

// A null-terminated list of pointers to the given records.
struct ConfigList {
  // Pointers are taken only after all records are in place, so no later push_back on records can
  // move them. The trailing nullptr ends the list. A copied ConfigList would still point into the
  // original's records.
  explicit ConfigList(std::vector<UmeSaver_Config_t> items) : records(std::move(items)) {
    for (auto& r : records) pointers.push_back(&r);
    pointers.push_back(nullptr);
  }
  // Valid only while this ConfigList is alive, because it points into pointers and through them
  // into records.
  const UmeSaver_Config_t** get() { return pointers.data(); }
  std::vector<UmeSaver_Config_t> records;
  std::vector<const UmeSaver_Config_t*> pointers;
};

class SaverConfigTest : public ::testing::Test {
protected:
  // The log is created before the Saver exists, so lines logged while the Saver is built or
  // configured are captured. The Saver is then pointed at the scratch directory so no test writes
  // to the default ./saver_output/.
  void SetUp() override {
    LogCapture::lines().clear();
    Ume_LogHandle_t handle = 0;
    ASSERT_EQ(saverLogCreate(LogCapture::callback, UME_LOG_LEVEL_DEBUG, &handle), UME_SUCCESS);
    saver = std::make_unique<Saver>();
    ASSERT_EQ(apply({directory(dir.path().c_str())}), UME_SUCCESS);
  }
  void TearDown() override {
    // The Saver is destroyed before the log is freed, so anything it logs while closing its files
    // still reaches the capture.
    saver.reset();
    saverLogFree(1);
  }
  // The records and their pointer array live only until this call returns.
  Ume_ErrorHandle_t apply(std::vector<UmeSaver_Config_t> items) {
    ConfigList list(std::move(items));
    return saver->applyConfig(list.get());
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

  ScratchDirectory dir;
  std::unique_ptr<Saver> saver;
};

// A valid pair (m.c, backend 7) is applied first. Each bad list puts a valid backendId(9) ahead of
// the bad record. Seeing m.c and 7 afterwards shows that a list is rejected as a whole, not
// applied up to the bad record. Slashes and backslashes are refused in either name.
TEST_F(SaverConfigTest, UnparsableListsChangeNothing) {
  ASSERT_EQ(apply({files("m.c", "d.bin"), backendId(7)}), UME_SUCCESS);
  const struct {
    const char* label;
    UmeSaver_Config_t record;
    const char* message;
  } cases[] = {
      {"null model name", files(nullptr, "d2.bin"), "Model filename or data filename are NULL"},
      {"null data name", files("m2.c", nullptr), "Model filename or data filename are NULL"},
      {"slash", files("sub/m2.c", "d2.bin"), "Model filename or data filename contain slashes"},
      {"backslash", files("m2.c", "sub\\d2.bin"), "Model filename or data filename contain slashes"},
      {"unknown option", rawOption(6), "Unknown Saver config option provided: 6"},
  };
  for (const auto& c : cases) {
    // Cleared per case so a message from an earlier case cannot satisfy this case's check.
    LogCapture::lines().clear();
    EXPECT_EQ(apply({backendId(9), c.record}), UME_COMMON_ERROR_INVALID_ARGUMENT) << c.label;
    EXPECT_TRUE(LogCapture::contains(c.message)) << c.label;
    EXPECT_EQ(saver->modelFileName(), "m.c") << c.label;
    EXPECT_EQ(saver->getBackendId(), 7u) << c.label;
  }
}

// Messages are kept as whole strings so a check fails if any word of the refusal changes.
TEST_F(SaverConfigTest, OrderRules) {
  const char* kTimestamp =
      "UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP must be provided before any other UME APIs are called";
  const char* kBackendId =
      "UME_SAVER_CONFIG_OPTION_BACKEND_ID must be provided concurrently with UME_SAVER_CONFIG_OPTION_FILE_CONFIG if "
      "provided after any other UME APIs have been called";
  const char* kDirectory =
      "UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY must be provided concurrently with "
      "UME_SAVER_CONFIG_OPTION_FILE_CONFIG if provided after any other UME APIs have been called";
  const char* kHeader =
      "UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER must be provided concurrently with UME_SAVER_CONFIG_OPTION_FILE_CONFIG";
  const char* kFooter =
      "UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER must be provided concurrently with UME_SAVER_CONFIG_OPTION_FILE_CONFIG";
  // A null message means nothing is checked in the log. Results to note: turning the time stamp
  // off after opening succeeds, while only turning it on is refused. An empty list always
  // succeeds. When a list breaks both the backend-id rule and the time-stamp rule, the time-stamp
  // message is the one logged.
  const struct {
    const char* label;
    bool afterOpen;
    std::vector<UmeSaver_Config_t> list;
    Ume_ErrorHandle_t status;
    const char* message;
  } cases[] = {
      {"header alone before open", false, {byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER, 1)}, 4951, kHeader},
      {"footer alone before open", false, {byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER, 0)}, 4951, kFooter},
      {"backend id before open", false, {backendId(5)}, 0, nullptr},
      {"time stamp after open", true, {byteOption(UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1)}, 4951, kTimestamp},
      {"time stamp 0 after open", true, {byteOption(UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 0)}, 0, nullptr},
      {"backend id alone after open", true, {backendId(5)}, 4951, kBackendId},
      {"directory alone after open", true, {directory(nullptr)}, 4951, kDirectory},
      {"time stamp wins over backend id",
       true,
       {backendId(5), byteOption(UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1)},
       4951,
       kTimestamp},
      {"header alone after open", true, {byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER, 0)}, 4951, kHeader},
      {"empty list after open", true, {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Saver per case keeps one case's open state from leaking into the next.
    saver = std::make_unique<Saver>();
    ASSERT_EQ(apply({directory(dir.path().c_str())}), UME_SUCCESS);
    if (c.afterOpen) {
      // Opening the files puts the Saver into the state that the 'after any other UME APIs'
      // messages describe.
      ASSERT_TRUE(saver->ensureOpen());
    }
    LogCapture::lines().clear();
    EXPECT_EQ(apply(c.list), c.status);
    if (c.message != nullptr) {
      EXPECT_TRUE(LogCapture::contains(c.message));
    }
  }
}

// Configuring names and the header flag alone must not touch the disk: the scratch directory is
// still empty after the Saver is destroyed.
TEST_F(SaverConfigTest, ConfigurationAloneCreatesNoFile) {
  ASSERT_EQ(apply({files("m.c", "d.bin"), byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER, 1)}), UME_SUCCESS);
  saver.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A list without a file config, here a null list, resets both names to their defaults but keeps
// the output directory set in SetUp.
TEST_F(SaverConfigTest, ListsWithoutFileConfigRestoreTheDefaultNames) {
  ASSERT_EQ(apply({files("m.c", "d.bin")}), UME_SUCCESS);
  ASSERT_EQ(saver->applyConfig(nullptr), UME_SUCCESS);
  EXPECT_EQ(saver->modelFileName(), "saver_output.c");
  EXPECT_EQ(saver->dataFileName(), "params.bin");
  EXPECT_EQ(saver->outputDirectory(), dir.path());
}

// Null and empty paths both fall back to the same default, but each logs its own warning.
TEST_F(SaverConfigTest, NullOrEmptyDirectorySelectsTheDefaultWithAWarning) {
  ASSERT_EQ(apply({directory(nullptr)}), UME_SUCCESS);
  EXPECT_TRUE(LogCapture::contains("NULL output path provided, defaulting to ./saver_output/"));
  EXPECT_EQ(saver->outputDirectory(), "./saver_output/");
  ASSERT_EQ(apply({directory("")}), UME_SUCCESS);
  EXPECT_TRUE(LogCapture::contains("Empty output path provided, defaulting to ./saver_output/"));
  EXPECT_EQ(saver->outputDirectory(), "./saver_output/");
}

// With the header off, both existing files keep their content and new output is appended after it.
// With the footer off, nothing follows the written block.
TEST_F(SaverConfigTest, HeaderOffAppendsToBothFiles) {
  test::writeFile(dir / "m.c", "kept\n");
  test::writeFile(dir / "d.bin", "kept");
  ASSERT_EQ(apply({files("m.c", "d.bin"), byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_HEADER, 0),
                   byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER, 0)}),
            UME_SUCCESS);
  ASSERT_TRUE(saver->ensureOpen());
  ASSERT_TRUE(saver->writeModelText("block\n"));
  ASSERT_TRUE(saver->writeData("!", 1, 1));
  saver.reset();
  EXPECT_EQ(readFile(dir / "m.c"), "kept\nblock\n");
  EXPECT_EQ(readFile(dir / "d.bin"), "kept!");
}

// The header is on by default here. Both files are truncated: the model file holds only header
// plus footer, and the data file is empty.
TEST_F(SaverConfigTest, HeaderOnCreatesBothFilesAnew) {
  test::writeFile(dir / "saver_output.c", "old");
  test::writeFile(dir / "params.bin", "old");
  ASSERT_TRUE(saver->ensureOpen());
  saver.reset();
  EXPECT_EQ(readFile(dir / "saver_output.c"), programHeader({}, "params.bin") + programFooter());
  EXPECT_EQ(readFile(dir / "params.bin"), "");
}

// The pattern matches a stamp shaped like dd-dd-dddd_dd_dd_dd. The same stamp is inserted before
// each default extension, for example saver_output_<stamp>.c and params_<stamp>.bin, and the
// m.c/d.bin names from the same list are dropped.
TEST_F(SaverConfigTest, TimestampNamesBothFilesAndOverridesFileConfig) {
  ASSERT_EQ(apply({files("m.c", "d.bin"), byteOption(UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1)}), UME_SUCCESS);
  const std::regex stamp("\\d\\d-\\d\\d-\\d{4}_\\d\\d_\\d\\d_\\d\\d");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(saver->modelFileName(), match, stamp)) << saver->modelFileName();
  EXPECT_EQ(saver->modelFileName(), "saver_output_" + match.str() + ".c");
  EXPECT_EQ(saver->dataFileName(), "params_" + match.str() + ".bin");
}

// Has the same shape as a time conversion function, and always reports failure.
bool failingConversion(std::time_t, std::tm*) { return false; }

// The local conversion is tried first and UTC second, so with local failing, epoch 0 formats as
// 01-01-1970_00_00_00. With both failing there is no stamp, applyConfig refuses the option, and
// the model name stays at its default.
TEST_F(SaverConfigTest, TimestampFallsBackToUtcAndRefusesAnUnknownTime) {
  EXPECT_EQ(formatTimestamp(0, failingConversion, pal::utcTime), "01-01-1970_00_00_00");
  EXPECT_EQ(formatTimestamp(0, failingConversion, failingConversion), std::nullopt);

  saver->localTimeConversion = failingConversion;
  saver->utcTimeConversion = failingConversion;
  EXPECT_EQ(apply({byteOption(UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP, 1)}), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogCapture::contains(
      "Neither the local nor the UTC time could be determined for UME_SAVER_CONFIG_OPTION_APPEND_TIMESTAMP"));
  EXPECT_EQ(saver->modelFileName(), "saver_output.c");
}

// A file config applied after opening closes the old pair and appends the old footer, because the
// header was on by default. It then opens the new pair with a header that names the new data file.
// Footer 0 applies to the new pair, so m2.c ends right after the second block. The backend id is
// accepted because it arrives together with the file config.
TEST_F(SaverConfigTest, SwitchClosesTheOldPairWithItsFooterAndOpensTheNewOne) {
  ASSERT_TRUE(saver->ensureOpen());
  ASSERT_TRUE(saver->writeModelText("   // first\n"));
  ASSERT_EQ(apply({files("m2.c", "d2.bin"), backendId(3), byteOption(UME_SAVER_CONFIG_WRITE_OUTPUT_FOOTER, 0)}),
            UME_SUCCESS);
  EXPECT_EQ(saver->getBackendId(), 3u);
  EXPECT_EQ(readFile(dir / "saver_output.c"), programHeader({}, "params.bin") + "   // first\n" + programFooter());
  ASSERT_TRUE(saver->writeModelText("   // second\n"));
  saver.reset();
  EXPECT_EQ(readFile(dir / "m2.c"), programHeader({}, "d2.bin") + "   // second\n");
  EXPECT_TRUE(exists("d2.bin"));
}

TEST_F(SaverConfigTest, FailedSwitchKeepsRefusingWritesAndSaysWhyOnce) {
  ASSERT_TRUE(saver->ensureOpen());
  // A plain file at the new directory path makes opening the new model file fail.
  test::writeFile(dir / "blocker", "x");
  const std::string blocked = dir / "blocker";
  ASSERT_EQ(apply({directory(blocked.c_str()), files("m2.c", "d2.bin")}), UME_SAVER_ERROR_FILE_SWITCH);
  EXPECT_TRUE(LogCapture::contains("Failure when opening model file"));
  LogCapture::lines().clear();
  // Two writes after the failed switch: each is refused, the reason line is logged only once, and
  // the null FILE* message appears for every write.
  EXPECT_FALSE(saver->writeModelText("a\n"));
  EXPECT_FALSE(saver->writeModelText("b\n"));
  EXPECT_EQ(LogCapture::count("Recording is off since the last file switch failed at: Failure when opening model file"),
            1u);
  EXPECT_EQ(LogCapture::count("Could not write data, FILE* is NULL"), 2u);
  EXPECT_TRUE(saver->ensureOpen());  // still counted open: the failure is not hidden as a new first call
}

}  // namespace
}  // namespace ume::saver
