// The API records of template operands, shared by the fuzzer's two halves.
// Each record points into what it was made from, which must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OpTemplates.hpp"
#include "api/UmeInterface.h"

namespace ume::fuzz {

// A tensor without elements still gets a valid pointer, as an application
// passes one: a null buffer is refused before any kernel could see the
// empty shape.
void* bufferOf(std::vector<uint8_t>& bytes);

// The tensor record of an operand named `name`: its dims, quantization and,
// for a STATIC tensor, its data.
Ume_Tensor_t tensorRecord(const std::string& name, TemplateTensor& t);

// The param record of a scalar.
Ume_Param_t scalarParamRecord(const TemplateScalar& s);

}  // namespace ume::fuzz
