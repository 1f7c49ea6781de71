// The text of one recorded block and the writers of its fixed line forms.
// A block is collected here and reaches the model file in one write, so a
// refused call leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ume::saver {

class CodeStream {
public:
  explicit CodeStream(int indentWidth);

  // A line end only, without the indent.
  void writeBlankLine();
  // indent + text + line end: comments and lines the writers compose.
  void writeLine(const std::string& text);
  // Lines another stream of the same block already formed.
  void writeRaw(const std::string& lines);
  // <macro>(<errorVar>, <interfaceVar>.<member>(<args joined by ", ">));
  void writeApiCall(const std::string& macro, const std::string& errorVar, const std::string& interfaceVar,
                    const std::string& member, const std::vector<std::string>& args);
  // The block so far; with the flag one more line end closes it.
  std::string str(bool endWithNewline);

  const std::string& indent() const { return m_indent; }
  int indentWidth() const { return m_indentWidth; }

  // Identifiers this block declares, for the check that no block declares
  // what an earlier one already did.
  void noteDeclared(const std::string& name) { m_declared.push_back(name); }
  const std::vector<std::string>& declaredNames() const { return m_declared; }

private:
  std::vector<std::string> m_declared;
  // A string, not a string stream: a stream would swallow a failed
  // allocation and hand out the block cut short.
  std::string m_text;
  std::string m_indent;
  int m_indentWidth;
};

std::string joinList(const std::vector<std::string>& items);

void declareVariable(CodeStream& s, const std::string& type, const std::string& name);
void declareNull(CodeStream& s, const std::string& type, const std::string& name);
void declareArray(CodeStream& s, const std::string& type, const std::string& name,
                  const std::vector<std::string>& elements);
void declareArray(CodeStream& s, const std::string& type, const std::string& name,
                  const std::vector<int32_t>& elements);
void declareArray(CodeStream& s, const std::string& type, const std::string& name, const std::vector<float>& elements);
// Values are already text (see CodeText.hpp for numbers and strings).
void declareStruct(CodeStream& s, const std::string& type, const std::string& name,
                   const std::vector<std::string>& values);
// A static array filled from the data file; a short read stops the program
// with a message instead of running on zeros. A count of 0 declares one
// element, since C has no empty arrays.
void declareStaticArrayFromData(CodeStream& s, const std::string& type, const std::string& name, uint64_t elementSize,
                                uint64_t count, const std::string& fileVar);
void writeMalloc(CodeStream& s, const std::string& type, const std::string& name, const std::string& sizeExpr);
void writeFree(CodeStream& s, const std::string& name);
void writeFopen(CodeStream& s, const std::string& var, const std::string& path, const std::string& mode);
void writeFwrite(CodeStream& s, const std::string& ptr, uint64_t size, const std::string& countExpr,
                 const std::string& fileVar);
void writeFclose(CodeStream& s, const std::string& var);

}  // namespace ume::saver
