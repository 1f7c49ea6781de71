// Reader of the example models' files: a JSON manifest (tensors, operations,
// quantization, offsets) and the raw little-endian data file it names. Every
// consumer of the models (the model libraries, the direct XNNPACK build and
// the reference loops) reads them through this one reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/UmeCommon.h"

namespace ume::models {

enum class TensorKind { Input, Output, Activation, Constant };

struct ManifestTensor {
  std::string name;
  TensorKind kind = TensorKind::Activation;
  Ume_DataType_t dataType = UME_DATATYPE_UNDEFINED;
  std::vector<uint32_t> shape;
  bool quantized = false;
  float scale = 0.0f;
  int32_t zeroPoint = 0;
  // Per-axis quantization: one scale and zero point per index of `axis`
  // (scale and zeroPoint above then hold channel 0's); axis is -1 for one
  // pair for the whole tensor.
  int32_t axis = -1;
  std::vector<float> scales;
  std::vector<int32_t> zeroPoints;
  // Constants only: their bytes inside the manifest's data.
  const uint8_t* data = nullptr;
  size_t size = 0;

  size_t elementCount() const;
  bool perAxis() const { return axis >= 0; }
  // The scale and zero point of element `index` (its channel's, per axis).
  float scaleOf(size_t index) const;
  int32_t zeroPointOf(size_t index) const;
  template <typename T>
  const T* as() const {
    return reinterpret_cast<const T*>(data);
  }
};

struct ManifestParam {
  std::string name;
  bool isTensor = false;
  Ume_DataType_t dataType = UME_DATATYPE_UNDEFINED;
  // Tensor parameters: 32-bit unsigned values and their shape.
  std::vector<uint32_t> shape;
  std::vector<uint32_t> values;
  // Scalar parameters.
  double scalar = 0.0;
};

struct ManifestOp {
  std::string name;
  std::string type;
  std::vector<size_t> inputs;  // indices into ManifestGraph::tensors
  std::vector<size_t> outputs;
  std::vector<ManifestParam> params;

  const ManifestParam* param(const std::string& paramName) const;
};

struct ManifestGraph {
  std::string name;
  std::vector<ManifestTensor> tensors;
  std::vector<ManifestOp> ops;
  std::vector<size_t> inputs;
  std::vector<size_t> outputs;
};

struct ModelManifest {
  std::string model;
  std::vector<ManifestGraph> graphs;
  std::vector<uint8_t> data;  // the whole data file; constants point into it
};

// Reads the manifest at `path` and the data file it names (relative to the
// manifest's directory). On failure returns null and says why in *error;
// memory that runs out, also while a file is opened, throws std::bad_alloc.
std::unique_ptr<ModelManifest> loadModelManifest(const std::string& path, std::string* error);

// Data type names of the manifest format and their API codes.
bool dataTypeFromName(const std::string& name, Ume_DataType_t* type);

}  // namespace ume::models
