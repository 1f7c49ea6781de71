/*
 * Builds the text of one block of the replay program in memory and writes its recurring line
 * forms: declarations, array and struct initializers, a macro-wrapped interface call, and malloc,
 * fread, fopen, fwrite and fclose lines. Every writer ends in writeLine, which puts the stream's
 * indent first. Every declaring writer calls noteDeclared before writing, so declaredNames lists
 * each identifier the block introduces. str returns the collected text.
 */
#include "Tools/Saver/CodeStream.hpp"

#include "Tools/Saver/CodeText.hpp"

namespace ume::saver {

// A width of zero or less gives an empty indent, but the raw width is still stored. Helpers that
// need a nested indent therefore clamp indentWidth() again.
CodeStream::CodeStream(int indentWidth)
    : m_indent(static_cast<size_t>(indentWidth > 0 ? indentWidth : 0), ' '), m_indentWidth(indentWidth) {}

void CodeStream::writeBlankLine() { m_text += '\n'; }

void CodeStream::writeLine(const std::string& text) {
  m_text += m_indent;
  m_text += text;
  m_text += '\n';
}

void CodeStream::writeRaw(const std::string& lines) { m_text += lines; }

// Example: macro VALIDATE, errorVar error, interfaceVar interface, member contextFree and args
// {ctx, NULL} give the line VALIDATE(error, interface.contextFree(ctx, NULL)); at the stream's
// indent.
void CodeStream::writeApiCall(const std::string& macro, const std::string& errorVar, const std::string& interfaceVar,
                              const std::string& member, const std::vector<std::string>& args) {
  writeLine(macro + "(" + errorVar + ", " + interfaceVar + "." + member + "(" + joinList(args) + "));");
}

// The flag appends to the stored text itself, so each call with true adds one more line end to
// every later result.
std::string CodeStream::str(bool endWithNewline) {
  if (endWithNewline) m_text += '\n';
  return m_text;
}

// An empty list yields an empty string, and {a, b, c} yields "a, b, c" with no trailing separator.
std::string joinList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += items[i];
  }
  return out;
}

void declareVariable(CodeStream& s, const std::string& type, const std::string& name) {
  s.noteDeclared(name);
  s.writeLine(type + " " + name + ";");
}

void declareNull(CodeStream& s, const std::string& type, const std::string& name) {
  s.noteDeclared(name);
  s.writeLine(type + " " + name + " = NULL;");
}

void declareArray(CodeStream& s, const std::string& type, const std::string& name,
                  const std::vector<std::string>& elements) {
  s.noteDeclared(name);
  s.writeLine(type + " " + name + "[] = {" + joinList(elements) + "};");
}

// The numbers become text first and go to the string overload, so the name is noted only once.
void declareArray(CodeStream& s, const std::string& type, const std::string& name,
                  const std::vector<int32_t>& elements) {
  std::vector<std::string> texts;
  texts.reserve(elements.size());
  for (int32_t v : elements) texts.push_back(toText(v));
  declareArray(s, type, name, texts);
}

void declareArray(CodeStream& s, const std::string& type, const std::string& name, const std::vector<float>& elements) {
  std::vector<std::string> texts;
  texts.reserve(elements.size());
  for (float v : elements) texts.push_back(formatFloat(v));
  declareArray(s, type, name, texts);
}

void declareStruct(CodeStream& s, const std::string& type, const std::string& name,
                   const std::vector<std::string>& values) {
  s.noteDeclared(name);
  s.writeLine(type + " " + name + " = {" + joinList(values) + "};");
}

void declareStaticArrayFromData(CodeStream& s, const std::string& type, const std::string& name, uint64_t elementSize,
                                uint64_t count, const std::string& fileVar) {
  // Nested lines get the stream indent from writeLine plus this extra level, so the error branch
  // sits one step deeper than the if.
  const std::string inner(static_cast<size_t>(s.indentWidth() > 0 ? s.indentWidth() : 0), ' ');
  s.noteDeclared(name);
  // Example: count 0 declares [1] while fread is still asked for 0 elements; it returns 0, so the
  // check passes.
  s.writeLine("static " + type + " " + name + "[" + toText(count == 0 ? uint64_t{1} : count) + "];");
  s.writeLine("if (fread(" + name + ", " + toText(elementSize) + ", " + toText(count) + ", " + fileVar +
              ") != (size_t)" + toText(count) + ") {");
  s.writeLine(inner + "printf(\"ERROR! Short read of %s from the data file on line: %d\\n\", " + cStringLiteral(name) +
              ", __LINE__);");
  s.writeLine(inner + "return -1;");
  s.writeLine("}");
}

void writeMalloc(CodeStream& s, const std::string& type, const std::string& name, const std::string& sizeExpr) {
  s.noteDeclared(name);
  s.writeLine(type + " " + name + " = (" + type + ")malloc(" + sizeExpr + ");");
}

void writeFree(CodeStream& s, const std::string& name) { s.writeLine("free(" + name + ");"); }

void writeFopen(CodeStream& s, const std::string& var, const std::string& path, const std::string& mode) {
  const std::string inner(static_cast<size_t>(s.indentWidth() > 0 ? s.indentWidth() : 0), ' ');
  const std::string pathLiteral = cStringLiteral(path);
  s.noteDeclared(var);
  // Both path and mode go through cStringLiteral, so quotes or backslashes in a file name stay
  // inside the literal.
  s.writeLine("FILE* " + var + " = fopen(" + pathLiteral + ", " + cStringLiteral(mode) + ");");
  s.writeLine("if (!" + var + ") {");
  // The path is an argument, never part of the format.
  s.writeLine(inner + "printf(\"ERROR: File open of %s failed on line: %d\\n\", " + pathLiteral + ", __LINE__);");
  s.writeLine(inner + "return -1;");
  s.writeLine("}");
}

void writeFwrite(CodeStream& s, const std::string& ptr, uint64_t size, const std::string& countExpr,
                 const std::string& fileVar) {
  s.writeLine("fwrite(" + ptr + ", " + toText(size) + ", " + countExpr + ", " + fileVar + ");");
}

void writeFclose(CodeStream& s, const std::string& var) { s.writeLine("fclose(" + var + ");"); }

}  // namespace ume::saver
