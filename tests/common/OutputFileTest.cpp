#include "common/OutputFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/FileSizeLimit.hpp"

namespace ume {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ume-output-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (fs::path(m_dir) / name).string(); }

  static void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static OutputFileResult write(const std::string& file, const std::string& text) {
    return writeOutputFile(file, text.data(), text.size());
  }
  static mode_t modeOf(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
  }
  // The folder's entries: a temporary left behind shows here.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string m_dir;
};

TEST_F(OutputFileTest, NewFileTakesTheModeTheUmaskGives) {
  const mode_t mask = umask(027);
  const OutputFileResult result = write(path("out.csv"), "new");
  umask(mask);
  ASSERT_TRUE(result.written()) << result.error;
  EXPECT_EQ(read(path("out.csv")), "new");
  EXPECT_EQ(modeOf(path("out.csv")), 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});
}

TEST_F(OutputFileTest, ReplacedFileKeepsItsMode) {
  put(path("out.csv"), "earlier and longer");
  ASSERT_EQ(chmod(path("out.csv").c_str(), 0604), 0);
  ASSERT_TRUE(write(path("out.csv"), "new").written());
  EXPECT_EQ(read(path("out.csv")), "new");
  EXPECT_EQ(modeOf(path("out.csv")), 0604u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});
}

// A link stays a link: the file it names gets the bytes, also when it does
// not exist yet, and also through a link to a link in another folder.
TEST_F(OutputFileTest, LinkedPathWritesTheFileTheLinkNames) {
  fs::create_directory(path("real"));
  const struct {
    const char* label;
    const char* link;
    const char* target;  // as the link holds it
    const char* file;    // the file it names, from the test's folder
    bool existing;
  } cases[] = {
      {"relative link to a file", "a.link", "real/a.csv", "real/a.csv", true},
      {"dangling link", "b.link", "real/b.csv", "real/b.csv", false},
      {"link to a link", "c.link", "a.link", "real/a.csv", true},
  };
  put(path("real/a.csv"), "earlier");
  for (const auto& c : cases) {
    fs::create_symlink(c.target, path(c.link));
    ASSERT_TRUE(write(path(c.link), c.label).written()) << c.label;
    EXPECT_TRUE(fs::is_symlink(path(c.link))) << c.label;
    EXPECT_EQ(read(path(c.file)), c.label) << c.label;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.link", "b.link", "c.link", "real"}));
}

// A full disk at any point of the file: the earlier file stays whole, and the
// failed write's temporary goes.
TEST_F(OutputFileTest, FailedWriteLeavesTheEarlierFile) {
  const std::string file = path("out.raw");
  const std::string bytes(64 * 1024, 'x');
  for (uint64_t limit : {uint64_t{0}, uint64_t{16}, uint64_t{40000}}) {
    put(file, "earlier");
    const test::ChildRun child = test::runWithFileSizeLimit(limit, [&] {
      const OutputFileResult result = writeOutputFile(file, bytes.data(), bytes.size());
      return result.status == OutputFileStatus::NotWritten && result.error == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0) << limit << "\n" << child.output;
    EXPECT_EQ(read(file), "earlier") << limit;
    EXPECT_EQ(entries(), std::vector<std::string>{"out.raw"}) << limit;
  }
}

// Two writers into one path: one fails after the other completed, at the
// point the test chooses. The completed file stays whole.
TEST_F(OutputFileTest, FailingWriterLeavesTheFileAnotherCompleted) {
  const std::string file = path("out.csv");
  const std::string big(4096, 'b');
  const test::ChildRun child = test::runWithFileSizeLimit(100, [&] {
    OutputFileWriter failing;
    if (!failing.open(file).written()) return 2;
    if (!write(file, "completed").written()) return 3;
    if (failing.write(big.data(), big.size()).written()) return 4;
    return failing.commit().written() ? 5 : 0;
  });
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(read(file), "completed");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.csv"});
}

// Nothing shows at the path before commit; an abandoned writer leaves the
// earlier file.
TEST_F(OutputFileTest, PathChangesOnlyAtCommit) {
  const std::string file = path("out.log");
  put(file, "earlier");
  {
    OutputFileWriter abandoned;
    ASSERT_TRUE(abandoned.open(file).written());
    ASSERT_TRUE(abandoned.write("part", 4).written());
    EXPECT_EQ(read(file), "earlier");
  }
  EXPECT_EQ(read(file), "earlier");
  OutputFileWriter writer;
  ASSERT_TRUE(writer.open(file).written());
  ASSERT_TRUE(writer.write("one ", 4).written());
  ASSERT_TRUE(writer.write("two", 3).written());
  EXPECT_EQ(read(file), "earlier");
  ASSERT_TRUE(writer.commit().written());
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(read(file), "one two");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.log"});
}

// A path near PATH_MAX (4,095 characters and the terminating NUL): every path
// a plain open accepts is written, through a shorter temporary name or, where
// none fits beside it, in place; one a plain open refuses is refused alike.
TEST_F(OutputFileTest, PathsNearPathMaxAreWrittenWhereAPlainOpenWritesThem) {
  constexpr size_t kLongestPath = PATH_MAX - 1;
  const struct {
    const char* label;
    std::string name;
    size_t length;  // of the whole path
    OutputFileStatus status;
  } cases[] = {
      {"the usual temporary name too long", "probabilities.raw", 4090, OutputFileStatus::Written},
      {"no temporary name fits", "p", kLongestPath, OutputFileStatus::Written},
      {"a path past PATH_MAX", "p", kLongestPath + 1, OutputFileStatus::NotCreated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Folders of at most 200 characters a name down to the file's.
    std::string folder = m_dir;
    const size_t folderLength = c.length - c.name.size() - 1;
    while (folder.size() < folderLength) {
      folder += "/" + std::string(std::min<size_t>(200, folderLength - folder.size() - 1), 'd');
    }
    fs::create_directories(folder);
    const std::string file = folder + "/" + c.name;
    ASSERT_EQ(file.size(), c.length);
    put(file, "earlier");
    const bool plainOpenWrites = std::ofstream(file, std::ios::binary | std::ios::app).good();
    EXPECT_EQ(plainOpenWrites, c.status == OutputFileStatus::Written);
    const OutputFileResult result = write(file, "written");
    EXPECT_EQ(result.status, c.status) << std::strerror(result.error);
    if (c.status == OutputFileStatus::Written) {
      EXPECT_EQ(read(file), "written");
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{c.name}) << "no temporary is left";
    } else {
      EXPECT_EQ(result.error, ENAMETOOLONG);
    }
    fs::remove_all(m_dir);
    fs::create_directory(m_dir);
  }
}

// What cannot be a file's place is refused at open, as before.
TEST_F(OutputFileTest, UnusablePathsAreNotCreated) {
  fs::create_directory(path("folder"));
  const struct {
    const char* label;
    std::string path;
    OutputFileMode mode;
    int error;
  } cases[] = {
      {"missing folder", path("missing/out.csv"), OutputFileMode::Replace, ENOENT},
      {"a folder", path("folder"), OutputFileMode::Replace, EISDIR},
      {"existing name, create only", path("folder"), OutputFileMode::CreateNew, EEXIST},
  };
  for (const auto& c : cases) {
    const OutputFileResult result = writeOutputFile(c.path, "x", 1, c.mode);
    EXPECT_EQ(result.status, OutputFileStatus::NotCreated) << c.label;
    EXPECT_EQ(result.error, c.error) << c.label;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace ume
