// The line forms every recorded block is made of.
#include "Tools/Saver/CodeStream.hpp"

#include <gtest/gtest.h>

namespace ume::saver {
namespace {

// CodeStream(3) indents every line by three spaces. Each helper appends exactly one statement
// line.
TEST(CodeStreamTest, DeclarationForms) {
  CodeStream s(3);
  declareVariable(s, "Ume_BackendHandle_t", "backend_0");
  declareNull(s, "void*", "buffer_0");
  declareArray(s, "const UmeBackend_Config_t*", "backend_0_config_0", std::vector<std::string>{"&c_0", "NULL"});
  // An empty vector gives an empty initializer, {}, rather than being skipped.
  declareArray(s, "uint32_t", "dims_0", std::vector<std::string>{});
  declareArray(s, "int32_t", "offsets_0", std::vector<int32_t>{-3, 0, 7});
  // Floats are written through formatFloat, so 0.1f keeps nine significant digits (0.100000001)
  // while 1.0f shrinks to 1.
  declareArray(s, "float", "scales_0", std::vector<float>{0.1f, 1.0f});
  // declareStruct takes its initializer texts as they are, with no quoting or conversion.
  declareStruct(s, "Ume_ClientBuffer_t", "buf_0", {"data_0", "16"});
  writeMalloc(s, "uint8_t*", "binary_0", "size_0");
  writeFree(s, "binary_0");
  writeFwrite(s, "binary_0", 1, "size_0", "out_0");
  writeFclose(s, "out_0");
  // str(true) ends the block with one extra "\n", which is the blank line that separates recorded
  // blocks.
  EXPECT_EQ(s.str(true),
            "   Ume_BackendHandle_t backend_0;\n"
            "   void* buffer_0 = NULL;\n"
            "   const UmeBackend_Config_t* backend_0_config_0[] = {&c_0, NULL};\n"
            "   uint32_t dims_0[] = {};\n"
            "   int32_t offsets_0[] = {-3, 0, 7};\n"
            "   float scales_0[] = {0.100000001, 1};\n"
            "   Ume_ClientBuffer_t buf_0 = {data_0, 16};\n"
            "   uint8_t* binary_0 = (uint8_t*)malloc(size_0);\n"
            "   free(binary_0);\n"
            "   fwrite(binary_0, 1, size_0, out_0);\n"
            "   fclose(out_0);\n"
            "\n");
}

// writeApiCall builds macro(errorVar, object.method(args)), and an empty argument list gives empty
// parentheses.
TEST(CodeStreamTest, CallLineAndBlankLines) {
  CodeStream s(3);
  s.writeApiCall("VALIDATE", "error", "interface", "profileFree", {"profile_0"});
  s.writeBlankLine();
  s.writeApiCall("VALIDATE", "error", "interface", "backendFree", {});
  EXPECT_EQ(s.str(false),
            "   VALIDATE(error, interface.profileFree(profile_0));\n"
            "\n"
            "   VALIDATE(error, interface.backendFree());\n");
  // Even an empty stream yields the separating newline when str(true) asks for it.
  CodeStream empty(3);
  EXPECT_EQ(empty.str(true), "\n");
}

// The path is passed to printf as a %s argument and never as the format, so a "%n" in a file name
// stays inert text.
TEST(CodeStreamTest, FileOpenKeepsThePathOutOfTheFormat) {
  CodeStream s(3);
  writeFopen(s, "out_0", "context_0%n.bin", "wb");
  EXPECT_EQ(s.str(false),
            "   FILE* out_0 = fopen(\"context_0%n.bin\", \"wb\");\n"
            "   if (!out_0) {\n"
            "      printf(\"ERROR: File open of %s failed on line: %d\\n\", \"context_0%n.bin\", __LINE__);\n"
            "      return -1;\n"
            "   }\n");
}

// Each data array is static and filled by fread of element size times count. A count of 0 still
// gets its check, comparing against (size_t)0.
TEST(CodeStreamTest, DataArraysCheckTheirRead) {
  CodeStream s(3);
  declareStaticArrayFromData(s, "float", "t_0_data", 4, 6, "fp");
  declareStaticArrayFromData(s, "uint8_t", "t_1_data", 1, 0, "fp");
  EXPECT_EQ(s.str(false),
            "   static float t_0_data[6];\n"
            "   if (fread(t_0_data, 4, 6, fp) != (size_t)6) {\n"
            "      printf(\"ERROR! Short read of %s from the data file on line: %d\\n\", \"t_0_data\", __LINE__);\n"
            "      return -1;\n"
            "   }\n"
            "   static uint8_t t_1_data[1];\n"
            "   if (fread(t_1_data, 1, 0, fp) != (size_t)0) {\n"
            "      printf(\"ERROR! Short read of %s from the data file on line: %d\\n\", \"t_1_data\", __LINE__);\n"
            "      return -1;\n"
            "   }\n");
}

}  // namespace
}  // namespace ume::saver
