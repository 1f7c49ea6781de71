#include "Platform/NetRun/InputList.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ume::tools::netrun {

namespace {

// A directory opens as a stream like any file, and the stream's first read
// then throws from inside its buffer; so is it refused before opening, and
// any other read error is caught. Both end as the caller's message naming
// the file.
bool openForReading(const std::string& what, const std::string& path, std::ios::openmode mode, std::ifstream& in,
                    std::string* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "cannot read " + what + " " + path + ": it is a directory";
    return false;
  }
  in.open(path, mode);
  if (!in) {
    *error = "cannot open " + what + " " + path;
    return false;
  }
  return true;
}

std::string readFailure(const std::string& what, const std::string& path, const std::exception& e) {
  return "cannot read " + what + " " + path + ": " + e.what();
}

}  // namespace

bool readInputList(const std::string& path, std::vector<std::vector<std::string>>* lines, std::string* error) {
  std::ifstream in;
  if (!openForReading("input list", path, std::ios::in, in, error)) return false;
  try {
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> files{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
      if (files.empty() || files[0][0] == '#') continue;
      lines->push_back(std::move(files));
    }
  } catch (const std::exception& e) {
    *error = readFailure("input list", path, e);
    return false;
  }
  if (lines->empty()) {
    *error = "input list " + path + " names no input files";
    return false;
  }
  return true;
}

bool readRawInput(const std::string& path, size_t expectedBytes, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in;
  if (!openForReading("input file", path, std::ios::binary, in, error)) return false;
  try {
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    *error = readFailure("input file", path, e);
    return false;
  }
  if (bytes->size() != expectedBytes) {
    *error = "input file " + path + " holds " + std::to_string(bytes->size()) + " bytes, the tensor needs " +
             std::to_string(expectedBytes);
    return false;
  }
  return true;
}

}  // namespace ume::tools::netrun
