// The graph interface as a context holds its graphs: owned by name. The
// building, finalize, execute and binary operations join it with the graph
// object itself.
#pragma once

#include <cstdint>
#include <string>

#include "DSP/src/FlatData.hpp"

namespace ume::dsp {

struct ProfileEventSink;

// A graph operation's status when the signal processor crashed or the
// connection was reset.
constexpr uint32_t kGraphConnectionLost = 6;

class IDspGraph : public IFlatData {
public:
  virtual std::string getName() const = 0;
  virtual bool isFinalized() const = 0;
  // Releases the graph on the signal processor; 0, or 6 when the connection
  // was lost, or another failure status.
  virtual uint32_t deinit(ProfileEventSink* sink) = 0;
};

}  // namespace ume::dsp
