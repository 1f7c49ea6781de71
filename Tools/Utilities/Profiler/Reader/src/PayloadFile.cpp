/*
 * Vets payload file names taken from the log and writes each payload to a new file.
 * payloadFileNameProblem refuses anything but a plain base name; writePayloadFile then tries the
 * name and its numbered variants with create-only writes, and printableFileName escapes names for
 * one-line messages. Each refusal is logged and, when whySkipped is given, its reason is stored
 * there.
 */
#include "PayloadFile.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ReaderLog.hpp"
#include "common/OutputFile.hpp"

namespace ume::profiling {
namespace {

// Bounds the search for a free numbered name.
constexpr int kMaxNameAttempts = 10000;

bool isReservedDeviceName(const std::string& name) {
  // Only the part before the first dot is compared, case-insensitively, so nul.txt and Com3.log
  // are refused too.
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // COM0 and LPT0 pass, since only the digits 1 to 9 are matched.
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

const char* payloadFileNameProblem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "it names a directory";
  // Checked before the loop so that a leading separator is reported as an absolute path, not as a
  // plain separator.
  if (name[0] == '/' || name[0] == '\\') return "it is an absolute path";
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return "it holds a path separator";
    if (c == ':') return "it holds a drive or stream separator ':'";
    // As unsigned char, bytes 0x80 and above pass here; only ASCII control codes and DEL are
    // refused.
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
  }
  if (isReservedDeviceName(name)) return "it is a device name the file system reserves";
  return nullptr;
}

std::string printableFileName(const std::string& name) {
  std::string text;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      // Five bytes hold \xHH and its terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

std::string writePayloadFile(const std::string& fileName, const std::vector<uint8_t>& bytes, std::string* whySkipped) {
  auto skip = [&](const std::string& name, const std::string& why) {
    readerLog(kReaderLogError, "Invalid output fileName: [%s]", name.c_str());
    if (whySkipped != nullptr) *whySkipped = why;
    return std::string();
  };
  if (const char* problem = payloadFileNameProblem(fileName)) return skip(fileName, problem);
  // The split is at the last dot: a.tar.gz is numbered as a.tar_1.gz, and a name without a dot
  // gets no extension.
  const size_t dot = fileName.rfind('.');
  const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : fileName.substr(dot);
  std::string name = fileName;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    // Create only, so an existing file (or a link planted there) is never written through.
    const OutputFileResult result = writeOutputFile(name, bytes.data(), bytes.size(), OutputFileMode::CreateNew);
    if (result.written()) return name;
    if (result.status == OutputFileStatus::NotWritten) {
      return skip(name, std::string("it could not be written: ") + std::strerror(result.error));
    }
    // Any failure other than an existing name ends the search at once; only EEXIST moves on to the
    // next number.
    if (result.error != EEXIST) {
      return skip(name, std::string("it could not be created: ") + std::strerror(result.error));
    }
    // Each attempt tries the name the previous one built, so a clash on x.bin next tries x_1.bin,
    // then x_2.bin.
    name = stem + "_" + std::to_string(attempt) + extension;
  }
  return skip(name, "it and every numbered name up to _" + std::to_string(kMaxNameAttempts) + " exist");
}

}  // namespace ume::profiling
