/*
 * Tests isTruncatedOrNotSharedObject against a test library and against copies of it with edited
 * bytes. SetUp reads the library's bytes into m_library and makes a temporary folder, which
 * TearDown removes. variant writes an edited copy into that folder, and header views the start of
 * a byte vector as the ELF header for the host's pointer size, so a case can change a single
 * field. loadableEnd gives the length a copy can be cut to and still pass, while one byte less is
 * refused.
 */
#include "common/SharedObjectFile.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/LibraryCopies.hpp"

namespace ume {
namespace {

namespace fs = std::filesystem;

using Header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

class SharedObjectFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ume-shared-object-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    std::ifstream in(UME_TEST_DL_ALPHA, std::ios::binary);
    m_library.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The library must be longer than a header, since cases cut at or below header size and edit
    // header fields in place.
    ASSERT_GT(m_library.size(), sizeof(Header));
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (fs::path(m_dir) / name).string(); }

  // The library's bytes, changed by `edit`, as a file of its own.
  std::string variant(const std::string& name, const std::function<void(std::vector<char>&)>& edit) const {
    // Each variant starts from the unchanged bytes, so edits from one case never carry into
    // another.
    std::vector<char> bytes = m_library;
    edit(bytes);
    std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }
  // The bytes must hold at least sizeof(Header), which holds for every variant that edits header
  // fields, because each of those starts from the full library.
  Header& header(std::vector<char>& bytes) const { return *reinterpret_cast<Header*>(bytes.data()); }

  std::string m_dir;
  std::vector<char> m_library;
};

// Every file the loader would map past its end, or could not take as a
// shared object, is refused; the library itself, and a copy that keeps its
// loadable bytes, pass. The loader is left to answer for what does not open.
TEST_F(SharedObjectFileTest, RefusesWhatTheLoaderCannotMapInFull) {
  const uint64_t end = test::loadableEnd(UME_TEST_DL_ALPHA);
  ASSERT_GT(end, sizeof(Header));
  ASSERT_LE(end, m_library.size());
  // Returns an edit that truncates to size; every size used here is at most the library's length,
  // so nothing is padded.
  const auto cut = [](uint64_t size) { return [size](std::vector<char>& b) { b.resize(size); }; };
  // Made with mode 0600 so the check must handle a FIFO without waiting for a writer.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("folder"));
  // A missing file and a bare name are not refused, so the loader itself reports the missing file
  // or searches for the name.
  const struct {
    const char* label;
    std::string path;
    bool refused;
  } cases[] = {
      {"the library", UME_TEST_DL_ALPHA, false},
      {"cut after its loadable bytes", variant("tail.so", cut(end)), false},
      {"one loadable byte short", variant("short.so", cut(end - 1)), true},
      {"the header alone", variant("header.so", cut(sizeof(Header))), true},
      {"half a header", variant("half.so", cut(sizeof(Header) / 2)), true},
      {"empty", variant("empty.so", cut(0)), true},
      {"not ELF", variant("magic.so", [](std::vector<char>& b) { b[1] = 'X'; }), true},
      {"the other class",
       variant("class.so", [](std::vector<char>& b) { b[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; }),
       true},
      {"the other byte order",
       variant("order.so",
               [](std::vector<char>& b) { b[EI_DATA] = b[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; }),
       true},
      {"an executable", variant("exec.so", [&](std::vector<char>& b) { header(b).e_type = ET_EXEC; }), true},
      {"program headers past the end",
       variant("phoff.so", [&](std::vector<char>& b) { header(b).e_phoff = b.size() - 1; }), true},
      {"program headers whose end wraps",
       variant("wrap.so", [&](std::vector<char>& b) { header(b).e_phoff = ~decltype(header(b).e_phoff){0} - 8; }),
       true},
      {"no program headers", variant("nophdr.so", [&](std::vector<char>& b) { header(b).e_phnum = 0; }), true},
      {"another program header size",
       variant("phentsize.so", [&](std::vector<char>& b) { header(b).e_phentsize += 8; }), true},
      {"a folder", path("folder"), true},
      {"a FIFO, without waiting for a writer", path("fifo"), true},
      {"a file that does not exist: the loader says why", path("none.so"), false},
      {"a bare name: the loader searches for it", "libume_test_dl_alpha.so", false},
  };
  // The label names the failing case, because every case shares one loop.
  for (const auto& c : cases) {
    EXPECT_EQ(isTruncatedOrNotSharedObject(c.path), c.refused) << c.label;
  }
}

}  // namespace
}  // namespace ume
