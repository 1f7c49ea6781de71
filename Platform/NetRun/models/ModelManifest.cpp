/*
 * Loads a JSON model manifest and the raw data file it names into a ModelManifest of graphs,
 * tensors, operations and parameters. loadModelManifest reads the whole manifest, parses it and
 * checks format, version and byte order. It then reads the data file from the manifest's directory
 * and builds each graph with readGraph, which reads all tensors before resolving operation and
 * graph tensor names to indices. The helpers report any problem by throwing ManifestError with a
 * JSON path such as "/graphs/0/tensors/3/shape/1". loadModelManifest catches these, turns them
 * into the error text and returns null. Constant tensors keep pointers into the manifest's data
 * vector, so that vector is filled before any graph is read and is not changed afterwards.
 */
#include "Platform/NetRun/models/ModelManifest.hpp"

#include <rapidjson/error/en.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <utility>

#include "Platform/NetRun/TensorBytes.hpp"
#include "common/CheckedJson.hpp"

namespace ume::models {

namespace {

using ume::json::Value;

// The manifest's "format" string must equal kFormat, and its "version" must equal kFormatVersion
// exactly; any other version is refused, not read on a guess.
constexpr const char* kFormat = "ume-model-manifest";
constexpr int kFormatVersion = 1;

struct NamedType {
  const char* name;
  Ume_DataType_t type;
};
// Lookup table for dataTypeFromName, searched front to back, so the first entry with a matching
// name wins.
constexpr NamedType kTypes[] = {
    {"float32", UME_DATATYPE_FLOAT_32},
    {"ufixed_point_8", UME_DATATYPE_UFIXED_POINT_8},
    {"int32", UME_DATATYPE_INT_32},
    {"uint32", UME_DATATYPE_UINT_32},
    {"uint8", UME_DATATYPE_UINT_8},
    {"bool8", UME_DATATYPE_BOOL_8},
    {"sfixed_point_8", UME_DATATYPE_SFIXED_POINT_8},
};

// Failures carry the JSON path of what was wrong.
class ManifestError {
public:
  explicit ManifestError(std::string text) : m_text(std::move(text)) {}
  const std::string& text() const { return m_text; }

private:
  std::string m_text;
};

// Also throws when `object` is not a JSON object, so callers may pass any Value; the message reads
// like "/graphs/0: missing "name"".
const Value& member(const Value& object, const char* name, const std::string& where) {
  if (!object.IsObject() || !object.HasMember(name)) throw ManifestError(where + ": missing \"" + name + "\"");
  return object[name];
}

std::string stringMember(const Value& object, const char* name, const std::string& where) {
  const Value& v = member(object, name, where);
  if (!v.IsString()) throw ManifestError(where + "/" + name + ": not a string");
  return v.GetString();
}

// IsUint64 is false for negative numbers, for numbers parsed as doubles and for non-numbers, so
// only plain non-negative integers pass.
uint64_t unsignedValue(const Value& v, const std::string& where) {
  if (!v.IsUint64()) throw ManifestError(where + ": not a non-negative integer");
  return v.GetUint64();
}

const Value& arrayMember(const Value& object, const char* name, const std::string& where) {
  const Value& v = member(object, name, where);
  if (!v.IsArray()) throw ManifestError(where + "/" + name + ": not an array");
  return v;
}

Ume_DataType_t typeMember(const Value& object, const std::string& where) {
  const std::string name = stringMember(object, "data_type", where);
  Ume_DataType_t type{};
  if (!dataTypeFromName(name, &type)) throw ManifestError(where + "/data_type: unknown data type \"" + name + "\"");
  return type;
}

// Each dimension must lie in 1..UINT32_MAX, so a zero-sized dimension is refused. An empty "shape"
// array is accepted and gives a rank-0 tensor with one element.
std::vector<uint32_t> shapeMember(const Value& object, const std::string& where) {
  std::vector<uint32_t> shape;
  const Value& dims = arrayMember(object, "shape", where);
  for (rapidjson::SizeType i = 0; i < dims.Size(); ++i) {
    const uint64_t d = unsignedValue(dims[i], where + "/shape/" + std::to_string(i));
    if (d == 0 || d > std::numeric_limits<uint32_t>::max()) {
      throw ManifestError(where + "/shape/" + std::to_string(i) + ": dimension out of range");
    }
    shape.push_back(static_cast<uint32_t>(d));
  }
  return shape;
}

TensorKind kindFromName(const std::string& name, const std::string& where) {
  if (name == "input") return TensorKind::Input;
  if (name == "output") return TensorKind::Output;
  if (name == "activation") return TensorKind::Activation;
  if (name == "constant") return TensorKind::Constant;
  throw ManifestError(where + "/kind: unknown kind \"" + name + "\"");
}

// {"axis": a, "scales": [...], "zero_points": [...]}: one pair per index of
// dimension a.
void readAxisQuantization(const Value& q, ManifestTensor& t, const std::string& where) {
  // The axis must be an integer in [0, rank). For shape [3,3,8,16] and axis 3, count below is 16
  // and both arrays must hold exactly 16 entries.
  const Value& axis = member(q, "axis", where);
  if (!axis.IsInt() || axis.GetInt() < 0 || static_cast<size_t>(axis.GetInt()) >= t.shape.size()) {
    throw ManifestError(where + "/axis: not a dimension of the tensor");
  }
  const Value& scales = arrayMember(q, "scales", where);
  const Value& zeroPoints = arrayMember(q, "zero_points", where);
  const uint32_t count = t.shape[static_cast<size_t>(axis.GetInt())];
  if (scales.Size() != count || zeroPoints.Size() != count) {
    throw ManifestError(where + ": " + std::to_string(count) + " scales and zero points expected along axis " +
                        std::to_string(axis.GetInt()));
  }
  for (rapidjson::SizeType i = 0; i < count; ++i) {
    if (!scales[i].IsNumber() || !zeroPoints[i].IsInt()) {
      throw ManifestError(where + ": bad scale or zero point at index " + std::to_string(i));
    }
    // Scales are narrowed from double to float; zero points must be JSON integers that fit in an
    // int.
    t.scales.push_back(static_cast<float>(scales[i].GetDouble()));
    t.zeroPoints.push_back(zeroPoints[i].GetInt());
  }
  t.quantized = true;
  t.axis = axis.GetInt();
  // scale and zeroPoint mirror channel 0, so code that reads only the single pair still gets a
  // value. count is a dimension of at least 1, so the lists are never empty here.
  t.scale = t.scales.empty() ? 0.0f : t.scales[0];
  t.zeroPoint = t.zeroPoints.empty() ? 0 : t.zeroPoints[0];
}

ManifestTensor readTensor(const Value& json, const std::vector<uint8_t>& data, const std::string& where) {
  ManifestTensor t;
  t.name = stringMember(json, "name", where);
  t.kind = kindFromName(stringMember(json, "kind", where), where);
  t.dataType = typeMember(json, where);
  t.shape = shapeMember(json, where);
  // A quantization object with an "axis" member is read per axis. Any other "quantization" member
  // takes the single-pair path, where member() throws if it is not an object.
  if (json.HasMember("quantization") && json["quantization"].IsObject() && json["quantization"].HasMember("axis")) {
    readAxisQuantization(json["quantization"], t, where + "/quantization");
  } else if (json.HasMember("quantization")) {
    const Value& q = json["quantization"];
    const Value& scale = member(q, "scale", where + "/quantization");
    const Value& zeroPoint = member(q, "zero_point", where + "/quantization");
    if (!scale.IsNumber() || !zeroPoint.IsInt()) throw ManifestError(where + "/quantization: bad scale or zero point");
    t.quantized = true;
    t.scale = static_cast<float>(scale.GetDouble());
    t.zeroPoint = zeroPoint.GetInt();
  }
  // Byte size from shape and type, e.g. float32 of shape [2,3] gives 6 * 4 = 24 bytes; only
  // constants are checked against it.
  const size_t expected = t.elementCount() * tools::elementBytes(t.dataType);
  // Inputs, outputs and activations carry no bytes: they need no offset or size, and data stays
  // null.
  if (t.kind != TensorKind::Constant) return t;
  const uint64_t offset = unsignedValue(member(json, "offset", where), where + "/offset");
  const uint64_t size = unsignedValue(member(json, "size", where), where + "/size");
  if (size != expected) {
    throw ManifestError(where + ": size " + std::to_string(size) + " does not match its shape and type (" +
                        std::to_string(expected) + " bytes)");
  }
  // offset is compared first so that data.size() - offset cannot wrap; writing offset + size could
  // overflow. With a 100-byte file, offset 96 and size 8 give 8 > 4 and are refused.
  if (offset > data.size() || size > data.size() - offset) {
    throw ManifestError(where + ": bytes " + std::to_string(offset) + ".." + std::to_string(offset + size) +
                        " lie outside the data file of " + std::to_string(data.size()) + " bytes");
  }
  // Points into ModelManifest::data, so it is only valid while that vector lives unchanged.
  t.data = data.data() + offset;
  t.size = size;
  return t;
}

ManifestParam readParam(const Value& json, const std::string& where) {
  ManifestParam p;
  p.name = stringMember(json, "name", where);
  // A "tensor" member selects a tensor parameter; otherwise a "scalar" member is required. The
  // type must be int32 or uint32, and every value must still pass IsUint, so negative values are
  // refused either way.
  if (json.HasMember("tensor")) {
    const Value& tensor = json["tensor"];
    p.isTensor = true;
    p.dataType = typeMember(tensor, where + "/tensor");
    if (p.dataType != UME_DATATYPE_UINT_32 && p.dataType != UME_DATATYPE_INT_32) {
      throw ManifestError(where + "/tensor: parameter tensors hold 32-bit integers");
    }
    p.shape = shapeMember(tensor, where + "/tensor");
    const Value& values = arrayMember(tensor, "values", where + "/tensor");
    // Product of the dimensions; an empty shape expects exactly one value.
    size_t count = 1;
    for (uint32_t d : p.shape) count *= d;
    if (values.Size() != count) throw ManifestError(where + "/tensor: value count does not match its shape");
    for (rapidjson::SizeType i = 0; i < values.Size(); ++i) {
      if (!values[i].IsUint()) throw ManifestError(where + "/tensor/values: not a 32-bit unsigned integer");
      p.values.push_back(values[i].GetUint());
    }
    return p;
  }
  const Value& scalar = member(json, "scalar", where);
  p.dataType = typeMember(scalar, where + "/scalar");
  const Value& value = member(scalar, "value", where + "/scalar");
  if (!value.IsNumber()) throw ManifestError(where + "/scalar/value: not a number");
  // Kept as a double whatever data_type says; consumers convert it.
  p.scalar = value.GetDouble();
  return p;
}

// Resolves names to tensor indices in order; repeats are kept, and an empty array gives an empty
// list.
std::vector<size_t> tensorRefs(const Value& names, const std::map<std::string, size_t>& index,
                               const std::string& where) {
  std::vector<size_t> refs;
  for (rapidjson::SizeType i = 0; i < names.Size(); ++i) {
    if (!names[i].IsString()) throw ManifestError(where + ": tensor names are strings");
    const auto found = index.find(names[i].GetString());
    if (found == index.end()) throw ManifestError(where + ": unknown tensor \"" + names[i].GetString() + "\"");
    refs.push_back(found->second);
  }
  return refs;
}

ManifestGraph readGraph(const Value& json, const std::vector<uint8_t>& data, const std::string& where) {
  ManifestGraph g;
  g.name = stringMember(json, "name", where);
  // Filled as tensors are read. Every tensor is read before any operation, so an operation may
  // name any tensor of the graph regardless of where it appears in the list.
  std::map<std::string, size_t> index;
  const Value& tensors = arrayMember(json, "tensors", where);
  for (rapidjson::SizeType i = 0; i < tensors.Size(); ++i) {
    const std::string at = where + "/tensors/" + std::to_string(i);
    g.tensors.push_back(readTensor(tensors[i], data, at));
    // emplace fails on a repeated name. The duplicate has already been pushed, but the throw
    // abandons the whole load.
    if (!index.emplace(g.tensors.back().name, i).second) {
      throw ManifestError(at + ": tensor name \"" + g.tensors.back().name + "\" used twice");
    }
  }
  const Value& ops = arrayMember(json, "operations", where);
  for (rapidjson::SizeType i = 0; i < ops.Size(); ++i) {
    const std::string at = where + "/operations/" + std::to_string(i);
    ManifestOp op;
    op.name = stringMember(ops[i], "name", at);
    op.type = stringMember(ops[i], "type", at);
    op.inputs = tensorRefs(arrayMember(ops[i], "inputs", at), index, at + "/inputs");
    op.outputs = tensorRefs(arrayMember(ops[i], "outputs", at), index, at + "/outputs");
    const Value& params = arrayMember(ops[i], "params", at);
    for (rapidjson::SizeType j = 0; j < params.Size(); ++j) {
      op.params.push_back(readParam(params[j], at + "/params/" + std::to_string(j)));
    }
    g.ops.push_back(std::move(op));
  }
  // Graph inputs and outputs are resolved against the same name index as the operations.
  g.inputs = tensorRefs(arrayMember(json, "inputs", where), index, where + "/inputs");
  g.outputs = tensorRefs(arrayMember(json, "outputs", where), index, where + "/outputs");
  return g;
}

// Read in one piece, sized first: one allocation for the weights rather
// than a growth per byte.
// False when the file cannot be opened or read. A stream the C library
// could not open for lack of memory throws std::bad_alloc instead: the file
// itself may be fine.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  // Cleared first so that a stale ENOMEM from an earlier call is not mistaken for this open's
  // failure. std::ios::ate opens at the end, so tellg gives the file size.
  errno = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  const std::streamoff size = in.tellg();
  // tellg returns -1 when the position cannot be found; seeking back to 0 must succeed before
  // reading.
  if (size < 0 || !in.seekg(0)) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  // Reads exactly `size` bytes; a short read fails and leaves *bytes untouched.
  if (!in.read(reinterpret_cast<char*>(data.data()), size)) return false;
  *bytes = std::move(data);
  return true;
}

// "models/a/m.json" gives "models/a"; a name with no slash gives "."; "/m.json" gives "", so the
// joined path becomes "/" plus the file name.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// An empty shape gives 1, a scalar.
size_t ManifestTensor::elementCount() const {
  size_t count = 1;
  for (uint32_t d : shape) count *= d;
  return count;
}

// Row-major: the index along the axis is the element index divided by the
// product of the later dimensions, modulo the axis's size.
namespace {
// Example: shape [2,3,4] with axis 1 gives inner = 4, so element 17 lies in channel 17 / 4 % 3 =
// 1.
size_t channelOf(const ManifestTensor& t, size_t index) {
  size_t inner = 1;
  for (size_t d = static_cast<size_t>(t.axis) + 1; d < t.shape.size(); ++d) inner *= t.shape[d];
  return index / inner % t.shape[static_cast<size_t>(t.axis)];
}
}  // namespace

// Per axis, the element's channel picks the scale; otherwise the single whole-tensor scale is
// returned.
float ManifestTensor::scaleOf(size_t index) const { return perAxis() ? scales[channelOf(*this, index)] : scale; }

int32_t ManifestTensor::zeroPointOf(size_t index) const {
  return perAxis() ? zeroPoints[channelOf(*this, index)] : zeroPoint;
}

// Linear search returning the first parameter with that name, or null when there is none; the
// pointer is into `params` and lives as long as the operation.
const ManifestParam* ManifestOp::param(const std::string& paramName) const {
  for (const ManifestParam& p : params) {
    if (p.name == paramName) return &p;
  }
  return nullptr;
}

// *type is written only on a match; on false it is left as it was.
bool dataTypeFromName(const std::string& name, Ume_DataType_t* type) {
  for (const NamedType& entry : kTypes) {
    if (name == entry.name) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

// *error is written only on failure paths. Reading failures of the manifest itself are reported
// before any JSON parsing.
std::unique_ptr<ModelManifest> loadModelManifest(const std::string& path, std::string* error) {
  std::vector<uint8_t> text;
  if (!readFile(path, &text)) {
    *error = "cannot read model manifest " + path;
    return nullptr;
  }
  ume::json::Document doc;
  // Parsed with an explicit length, so the buffer needs no terminating zero; on error the message
  // gives the byte offset and rapidjson's English description.
  doc.Parse(reinterpret_cast<const char*>(text.data()), text.size());
  if (doc.HasParseError()) {
    *error = path + ": JSON error at byte " + std::to_string(doc.GetErrorOffset()) + ": " +
             rapidjson::GetParseError_En(doc.GetParseError());
    return nullptr;
  }
  // Allocated before the try block so the data file is read straight into manifest->data, which
  // constant tensors then point into.
  auto manifest = std::make_unique<ModelManifest>();
  try {
    if (stringMember(doc, "format", "") != kFormat)
      throw ManifestError("/format: not \"" + std::string(kFormat) + "\"");
    const Value& version = member(doc, "version", "");
    if (!version.IsInt() || version.GetInt() != kFormatVersion) {
      throw ManifestError("/version: only version " + std::to_string(kFormatVersion) + " is understood");
    }
    // byte_order is optional; an absent member is accepted as little-endian.
    if (doc.HasMember("byte_order") && stringMember(doc, "byte_order", "") != "little") {
      throw ManifestError("/byte_order: only \"little\" is understood");
    }
    manifest->model = stringMember(doc, "model", "");
    const std::string dataFile = stringMember(doc, "data_file", "");
    // The data file lies beside the manifest; a name that climbs out of that
    // directory is refused rather than followed.
    if (dataFile.empty() || dataFile.find('/') != std::string::npos || dataFile[0] == '.') {
      throw ManifestError("/data_file: \"" + dataFile + "\" is not a plain file name");
    }
    const std::string dataPath = directoryOf(path) + "/" + dataFile;
    // Read before the graphs, since readTensor checks each constant's offset and size against
    // these bytes.
    if (!readFile(dataPath, &manifest->data)) throw ManifestError("cannot read data file " + dataPath);
    const Value& graphs = arrayMember(doc, "graphs", "");
    for (rapidjson::SizeType i = 0; i < graphs.Size(); ++i) {
      manifest->graphs.push_back(readGraph(graphs[i], manifest->data, "/graphs/" + std::to_string(i)));
    }
  } catch (const ManifestError& e) {
    *error = path + ": " + e.text();
    return nullptr;
  }
  return manifest;
}

}  // namespace ume::models
