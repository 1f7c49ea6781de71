/*
 * Appends a plain-text template for each built-in node of a graph case to the file named by
 * UME_HARVEST_OPS. harvestNodes opens that file for appending on each call and writes one block
 * per node: an "op" line with the family and the op type, one "S" or "P" line per parameter, then
 * one "I" or "O" line per operand through writeTensor. The block closes with "end", or with "drop"
 * when an operand names no tensor of the case. currentFamily reads gtest's current test, so it
 * gives more than "Unknown" only while a test is running.
 */
#include "support/OpHarvest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace ume::test {
namespace {

// The family: the test file's name without its "NodesApiTest.cpp"-like tail.
std::string currentFamily() {
  // Outside a running test, current_test_info is null and the family falls back to "Unknown".
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = info != nullptr && info->file() != nullptr ? info->file() : "Unknown";
  const size_t slash = file.find_last_of('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  // Longer tails are tried first, so "ReluNodesApiTest.cpp" gives "Relu" and not "ReluNodes". A
  // tail counts only when it ends the name, which the position plus length check ensures.
  for (const char* tail : {"NodesApiTest.cpp", "ApiTest.cpp", "Test.cpp", ".cpp"}) {
    const size_t at = file.rfind(tail);
    if (at != std::string::npos && at + std::strlen(tail) == file.size()) return file.substr(0, at);
  }
  // A name with no known tail, not even ".cpp", is returned whole.
  return file;
}

// One tensor as a line: role, name, type, data type, dims, quantization
// (hex floats, exact; an undefined one keeps its encoding word) and the
// bytes. Tensors between two nodes become the
// application's, so that each node stands alone.
void writeTensor(FILE* out, const char* role, const std::string& name, const TensorSpec& t, bool isInput) {
  Ume_TensorType_t type = t.type;
  // A NATIVE input becomes APP_WRITE and a NATIVE output becomes APP_READ, so a node cut out of a
  // graph reads and writes application buffers.
  if (type == UME_TENSOR_TYPE_NATIVE) type = isInput ? UME_TENSOR_TYPE_APP_WRITE : UME_TENSOR_TYPE_APP_READ;
  // APP_READWRITE tensors, and APP_READ tensors used as inputs, are mapped the same way. Each line
  // then shows a write-only input or a read-only output.
  if (type == UME_TENSOR_TYPE_APP_READWRITE || (isInput && type == UME_TENSOR_TYPE_APP_READ))
    type = isInput ? UME_TENSOR_TYPE_APP_WRITE : UME_TENSOR_TYPE_APP_READ;
  // The tensor type and the data type are written as numbers, the data type in hex, followed by
  // the rank and each dim. Dims {3, 4}, for example, give "2 3 4".
  std::fprintf(out, "%s %s %u %x %zu", role, name.empty() ? "-" : name.c_str(), static_cast<unsigned>(type),
               static_cast<unsigned>(t.dataType), t.dims.size());
  for (uint32_t d : t.dims) std::fprintf(out, " %u", d);
  const bool defined = t.quant.encodingDefinition == UME_DEFINITION_DEFINED;
  const bool perAxis = defined && t.quant.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  // The bit-width axis form is written as the axis form of the same values.
  const bool bitWidthPerAxis =
      defined && t.quant.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
  if (!defined) {
    std::fprintf(out, " q- %x", static_cast<unsigned>(t.quant.quantizationEncoding));
  } else if (perAxis) {
    std::fprintf(out, " qa %d %zu", t.quant.axisScaleOffsetEncoding.axis, t.axisScaleOffsets.size());
    // %a writes hex floats, which read back to the same bits. The count before the pairs gives the
    // number of pairs that follow.
    for (const Ume_ScaleOffset_t& so : t.axisScaleOffsets) std::fprintf(out, " %a %d", so.scale, so.offset);
  } else if (bitWidthPerAxis) {
    std::fprintf(out, " qa %d %zu", t.quant.bwAxisScaleOffsetEncoding.axis, t.bitWidthScales.size());
    for (size_t i = 0; i < t.bitWidthScales.size(); ++i) {
      std::fprintf(out, " %a %d", t.bitWidthScales[i], t.bitWidthOffsets[i]);
    }
  } else if (t.quant.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET) {
    // The bit-width per-tensor form too, as the scale-offset form of its values.
    std::fprintf(out, " qs %a %d", t.quant.bwScaleOffsetEncoding.scale, t.quant.bwScaleOffsetEncoding.offset);
  } else {
    // Any other defined encoding falls through to the plain scale-offset fields.
    std::fprintf(out, " qs %a %d", t.quant.scaleOffsetEncoding.scale, t.quant.scaleOffsetEncoding.offset);
  }
  // The test uses the remapped type, so an output line always ends in "-".
  const bool hasData = type == UME_TENSOR_TYPE_STATIC || type == UME_TENSOR_TYPE_APP_WRITE;
  std::fprintf(out, " ");
  // An empty data vector also gives "-", so the byte field is never blank.
  if (!hasData || t.data.empty()) std::fprintf(out, "-");
  // Each byte is written as two hex digits: {1, 255} becomes "01ff".
  for (uint8_t b : hasData ? t.data : std::vector<uint8_t>{}) std::fprintf(out, "%02x", b);
  std::fprintf(out, "\n");
}

}  // namespace

void harvestNodes(const GraphCase& graphCase) {
  const char* path = std::getenv("UME_HARVEST_OPS");
  // An unset or empty variable turns harvesting off. A file that cannot be opened is skipped
  // without any message.
  if (path == nullptr || *path == '\0') return;
  FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  std::map<std::string, const TensorSpec*> byName;
  // When two tensors share a name, the later one wins in the map.
  for (const TensorSpec& t : graphCase.tensors) byName[t.name] = &t;
  const std::string family = currentFamily();
  for (const NodeSpec& node : graphCase.nodes) {
    // Nodes of any other package write nothing at all, not even the header.
    if (node.package != UME_OP_PACKAGE_NAME_BUILTIN) continue;
    std::fprintf(out, "op %s %s\n", family.c_str(), node.opType.c_str());
    for (const ParamSpec& p : node.params) {
      if (p.isTensor) {
        writeTensor(out, "P", p.name, p.tensor, true);
      } else {
        // The union is read through its 32-bit member into a zeroed 64-bit word, so at most that
        // member's bytes reach the written hex word.
        uint64_t word = 0;
        std::memcpy(&word, &p.scalar.uint32Value, sizeof p.scalar.uint32Value);
        std::fprintf(out, "S %s %x %llx\n", p.name.c_str(), static_cast<unsigned>(p.scalar.dataType),
                     static_cast<unsigned long long>(word));
      }
    }
    bool complete = true;
    auto writeOperands = [&](const std::vector<std::string>& names, const char* role, bool isInput) {
      for (const std::string& name : names) {
        auto found = byName.find(name);
        if (found == byName.end()) {
          complete = false;
        } else {
          // An empty name is passed, so operand lines show "-" where a name would go.
          writeTensor(out, role, "", *found->second, isInput);
        }
      }
    };
    writeOperands(node.inputs, "I", true);
    writeOperands(node.outputs, "O", false);
    // A node with an unknown operand still writes all its lines; only the closing word differs.
    std::fprintf(out, complete ? "end\n" : "drop\n");
  }
  std::fclose(out);
}

}  // namespace ume::test
