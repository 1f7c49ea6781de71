// The model and data file writers and the program frame.
#include "Tools/Saver/OutputFiles.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Tools/Saver/ProgramFrame.hpp"
#include "Tools/Saver/SaverLog.hpp"
#include "support/SaverTestSupport.hpp"

namespace ume::saver {
namespace {

using test::LogCapture;
using test::readFile;
using test::ScratchDirectory;

// Each test starts with an empty log capture and a debug-level saver log, so writer failures can
// be checked by their messages. TearDown frees log handle 1.
class OutputFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    LogCapture::lines().clear();
    Ume_LogHandle_t handle = 0;
    ASSERT_EQ(saverLogCreate(LogCapture::callback, UME_LOG_LEVEL_DEBUG, &handle), UME_SUCCESS);
  }
  void TearDown() override { saverLogFree(1); }
  // A new ScratchDirectory per test keeps files from one test out of the next.
  ScratchDirectory dir;
};

// The empty program is just the header and the footer, with no blocks between them. It must match
// the golden C file byte for byte.
TEST_F(OutputFilesTest, FrameOfAnEmptyProgramMatchesTheGolden) {
  const std::string golden = readFile(std::string(UME_SAVER_GOLDEN_DIR) + "/empty_program.c");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(programHeader({}, "params.bin") + programFooter(), golden);
}

// The data file name reaches the program twice, in fopen and in the message, and both times it
// goes through the string-literal escaping.
TEST_F(OutputFilesTest, DataFileNameReachesTheProgramAsALiteral) {
  const std::string header = programHeader({}, "my \"data\" %s.bin");
  EXPECT_NE(header.find("   FILE* fp = fopen(\"my \\\"data\\\" %s.bin\", \"rb\");\n"), std::string::npos);
  EXPECT_NE(header.find("executing this program.\\n\", \"my \\\"data\\\" %s.bin\");\n"), std::string::npos);
}

TEST_F(OutputFilesTest, ModelFileGetsHeaderBlocksAndFooterInADirectoryItCreates) {
  const std::string out = dir / "out";  // no trailing separator
  {
    // The writer lives only in this scope: the file read below already ends with the footer, so
    // leaving the scope completes the file.
    ModelFileWriter model(out, "m.c");
    ASSERT_TRUE(model.open());
    // open() creates the missing directory and stores it with a trailing "/", so joined paths need
    // no separator.
    EXPECT_EQ(model.directory(), out + "/");
    ASSERT_TRUE(model.writeHeader({}, "d.bin"));
    ASSERT_TRUE(model.write("   // block\n\n"));
  }
  EXPECT_EQ(readFile(out + "/m.c"), programHeader({}, "d.bin") + "   // block\n\n" + programFooter());
}

// With the flags cleared, both writers add to files already present: writeHeader still reports
// success but writes nothing, and no footer is added at the end.
TEST_F(OutputFilesTest, WithoutHeaderTheFilesAreAppendedTo) {
  test::writeFile(dir / "m.c", "old\n");
  test::writeFile(dir / "d.bin", "AB");
  {
    ModelFileWriter model(dir.path(), "m.c");
    model.writeHeaderFlag = 0;
    model.writeFooterFlag = 0;
    DataFileWriter data(dir.path(), "d.bin");
    data.appendFlag = 1;
    ASSERT_TRUE(model.open());
    ASSERT_TRUE(model.writeHeader({}, "d.bin"));
    ASSERT_TRUE(model.write("new\n"));
    ASSERT_TRUE(data.open());
    const uint16_t value = 0x4443;  // "CD"
    ASSERT_TRUE(data.write(&value, 2, 1));
  }
  EXPECT_EQ(readFile(dir / "m.c"), "old\nnew\n");
  EXPECT_EQ(readFile(dir / "d.bin"), "ABCD");
}

TEST_F(OutputFilesTest, OpenAndCloseFailuresAreReported) {
  test::writeFile(dir / "plain", "x");
  // A regular file where the directory should be makes open fail with an "already exists" message.
  ModelFileWriter blocked(dir / "plain", "m.c");
  EXPECT_FALSE(blocked.open());
  EXPECT_TRUE(LogCapture::contains(dir / "plain" + " already exists"));

  // Only the last path level is created. With its parent missing, the creation fails.
  ModelFileWriter orphan(dir / "missing/deeper", "m.c");
  EXPECT_FALSE(orphan.open());
  EXPECT_TRUE(LogCapture::contains("Could not create directory, pal::Directory::create failed"));

  ModelFileWriter twice(dir.path(), "m.c");
  twice.writeFooterFlag = 0;
  ASSERT_TRUE(twice.open());
  // A second open on an open writer is refused rather than reopening or truncating the file.
  EXPECT_FALSE(twice.open());
  EXPECT_TRUE(LogCapture::contains("File has already been opened"));
  EXPECT_TRUE(twice.close());
  // After one close the stream pointer is null, so a second close and any write fail and log that.
  EXPECT_FALSE(twice.close());
  EXPECT_TRUE(LogCapture::contains("Could not close file, FILE* is NULL"));
  EXPECT_FALSE(twice.write("x"));
  EXPECT_TRUE(LogCapture::contains("Could not write data, FILE* is NULL"));

  DataFileWriter data(dir.path(), "d.bin");
  // A data writer that was never opened refuses to write.
  EXPECT_FALSE(data.write("x", 1, 1));
}

// A failed fclose still frees the stream; the writer must not close it a
// second time (AddressSanitizer reports the use of the freed stream).
class BrokenStreamFile : public OutputFile {
public:
  using OutputFile::OutputFile;
  // This public wrapper exposes the protected openWithMode so the test can open the file directly.
  bool open() { return openWithMode("wb"); }
  // Leaves a byte in the stream's buffer and takes its descriptor away, so
  // that the flush inside fclose fails.
  void breakStream() {
    // The byte stays buffered, so it is the flush inside fclose that hits the closed descriptor.
    std::fputc('x', file());
    ::close(::fileno(file()));
  }
};

// Even when fclose fails, the writer must drop its pointer: isOpen turns false and a second close
// only logs the null FILE*.
TEST_F(OutputFilesTest, FailedCloseForgetsTheStream) {
  BrokenStreamFile broken(dir.path(), "broken.bin");
  ASSERT_TRUE(broken.open());
  broken.breakStream();
  EXPECT_FALSE(broken.close());
  EXPECT_TRUE(LogCapture::contains("Failed to close the file"));
  EXPECT_FALSE(broken.isOpen());
  EXPECT_FALSE(broken.close());
  EXPECT_TRUE(LogCapture::contains("Could not close file, FILE* is NULL"));
}

TEST_F(OutputFilesTest, DataFileCanBeCutBackToAnEarlierEnd) {
  DataFileWriter data(dir.path(), "d.bin");
  ASSERT_TRUE(data.open());
  ASSERT_TRUE(data.write("abc", 1, 3));
  ASSERT_TRUE(data.close());
  data.appendFlag = 1;  // reopened for appending: the mark is the end of what is there
  ASSERT_TRUE(data.open());
  ASSERT_TRUE(data.write("abc", 1, 3));
  uint64_t mark = 0;
  // After the reopen for appending, position reports 6: three bytes from the first session plus
  // three just appended.
  ASSERT_TRUE(data.position(mark));
  ASSERT_TRUE(data.write("defg", 1, 4));
  // Cutting back to 6 drops "defg", and the next write lands right at the mark, giving "abcabch".
  ASSERT_TRUE(data.truncateTo(mark));
  ASSERT_TRUE(data.write("h", 1, 1));
  ASSERT_TRUE(data.close());
  EXPECT_EQ(readFile(dir / "d.bin"), "abcabch");
}

}  // namespace
}  // namespace ume::saver
