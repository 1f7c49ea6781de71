// Output files written with the nth allocation of the write failing: the
// write throws or answers, and the folder holds the file as it was or as
// written whole, never a temporary file left beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "common/OutputFile.hpp"
#include "support/AllocationFailure.hpp"

namespace ume {
namespace {

namespace fs = std::filesystem;

TEST(OutputFileAllocationFailure, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
  std::string pattern = (fs::temp_directory_path() / "ume-output-file-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string path = (dir / "a_result_file_name_longer_than_short_strings.raw").string();
  const std::string written = "the new contents";
  bool completed = false;
  for (uint64_t n = 1; !completed && n < 64; ++n) {
    SCOPED_TRACE(n);
    std::ofstream(path, std::ios::binary) << "old";
    testing::armAllocationFailure(n, testing::AllocationFailureMode::kOnce);
    try {
      writeOutputFile(path, written.data(), written.size());
    } catch (const std::bad_alloc&) {
    }
    completed = !testing::allocationWasFailed();
    testing::disarmAllocationFailure();
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      ++entries;
      EXPECT_EQ(entry.path().string(), path) << "left beside the file";
    }
    EXPECT_EQ(entries, 1);
    std::ifstream in(path, std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contents == "old" || contents == written) << contents;
  }
  EXPECT_TRUE(completed);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ume
