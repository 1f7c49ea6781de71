// Plain-loop evaluation of a manifest's network: the slow, obvious reference
// the runner and the direct XNNPACK build are checked against.
#pragma once

#include <string>
#include <vector>

#include "Platform/NetRun/models/ModelManifest.hpp"

namespace ume::test {

// Float32 graphs: computes every tensor in double precision and returns the
// graph output as float32. Quantized (uint8) graphs: integer accumulation,
// requantization rounded to nearest in the real domain; returns the output
// bytes. `input` holds the graph input's bytes. Fails on an op type it lacks.
bool evaluateReference(const models::ManifestGraph& graph, const std::vector<uint8_t>& input,
                       std::vector<uint8_t>* output, std::string* error);

}  // namespace ume::test
