#include "Platform/NetRun/InputList.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace ume::tools::netrun {

bool readInputList(const std::string& path, std::vector<std::vector<std::string>>* lines, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open input list " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> files{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (files.empty() || files[0][0] == '#') continue;
    lines->push_back(std::move(files));
  }
  if (lines->empty()) {
    *error = "input list " + path + " names no input files";
    return false;
  }
  return true;
}

bool readRawInput(const std::string& path, size_t expectedBytes, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open input file " + path;
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes->size() != expectedBytes) {
    *error = "input file " + path + " holds " + std::to_string(bytes->size()) + " bytes, the tensor needs " +
             std::to_string(expectedBytes);
    return false;
  }
  return true;
}

}  // namespace ume::tools::netrun
