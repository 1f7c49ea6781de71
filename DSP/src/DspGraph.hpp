// The graph interface as a context holds its graphs: owned by name. The
// building, finalize, execute and binary operations join it with the graph
// object itself.
#pragma once

#include <string>

#include "DSP/src/FlatData.hpp"

namespace ume::dsp {

class IDspGraph : public IFlatData {
public:
  virtual std::string getName() const = 0;
};

}  // namespace ume::dsp
