// Declarations that rebuild one Ume_Tensor_t in the replay program, with its
// contents appended to the data file and read back by the program.
#pragma once

#include <cstdint>
#include <string>

#include "Tools/Saver/CodeStream.hpp"
#include "Tools/Saver/Saver.hpp"
#include "api/UmeTensor.h"

namespace ume::saver {

inline constexpr uint64_t kInvalidDataType = 7999;

// C type and element size of an element type code; 7999 for a code without one.
uint64_t dataTypeToCType(uint32_t code, std::string& cType, uint64_t& elementSize);

// Declares the parameters under name (and the arrays they point to).
uint64_t writeQuantizeParams(const Ume_QuantizeParams_t& params, const std::string& name, CodeStream& s);

// Declares the tensor under name T. graph, when given, turns ids of tensors
// created earlier into references to their variables.
uint64_t writeTensor(Saver& saver, const Ume_Tensor_t& tensor, const std::string& name, CodeStream& s,
                     const std::string& fileVar, const SaverGraph* graph);

}  // namespace ume::saver
