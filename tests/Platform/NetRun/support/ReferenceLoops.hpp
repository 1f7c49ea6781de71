// Plain-loop evaluation of a manifest's network: the slow, obvious reference
// the runner and the direct XNNPACK build are checked against.
#pragma once

#include <string>
#include <vector>

#include "Platform/NetRun/models/ModelManifest.hpp"

namespace ume::test {

// Float32 graphs: computes every tensor in double precision and returns the
// graph outputs as float32. Quantized (uint8) graphs: every tensor rounded
// to its uint8 grid where the network stores it, arithmetic in between exact
// (int8 per-channel weights and int32 biases read with their channel's scale);
// returns the outputs' bytes. `input` holds the graph input's bytes; outputs
// come in the graph's output order. Fails on an op type it lacks.
bool evaluateReference(const models::ManifestGraph& graph, const std::vector<uint8_t>& input,
                       std::vector<std::vector<uint8_t>>* outputs, std::string* error);

}  // namespace ume::test
