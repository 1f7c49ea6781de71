// Graphs whose outputs come from the simulator control's scripts, for
// protocol tests that need no kernels.
#include <cstdio>
#include <cstring>

#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspSkel/GraphRunner.hpp"

namespace ume::dspskel {
namespace {

// Formats into a 160-byte buffer, so longer text is cut; b and c are always passed, and a pattern
// that names fewer values leaves them unused.
std::string format(const char* pattern, uint32_t a, uint64_t b = 0, uint64_t c = 0) {
  char text[160];
  std::snprintf(text, sizeof(text), pattern, a, static_cast<unsigned long long>(b), static_cast<unsigned long long>(c));
  return text;
}

// Runs no kernels: each execute fills every output slot from the simulator control's script for
// that tensor id, and the inputs are never read.
class ScriptedGraph final : public IGraphRunner {
public:
  explicit ScriptedGraph(size_t ops) : ops_(ops) {}

  bool execute(const std::vector<TensorBinding>& inputs, const std::vector<TensorBinding>& outputs,
               std::vector<uint64_t>* nodeMicros, std::string* message) override {
    for (const TensorBinding& output : outputs) {
      // A negative size means the control has no script for this tensor, and a size above the
      // slot's bytes fails the whole execute.
      const int64_t size = DspSim_getScriptedOutput(output.prepared->id, output.data, output.size);
      if (size < 0) {
        *message = format("no scripted output for tensor %u", output.prepared->id);
        return false;
      }
      if (static_cast<uint64_t>(size) > output.size) {
        *message = format("scripted output of tensor %u is %llu bytes, its slot %llu", output.prepared->id,
                          static_cast<uint64_t>(size), output.size);
        return false;
      }
    }
    // The node times are all zero, one for each op of the prepared graph.
    if (nodeMicros != nullptr) nodeMicros->assign(ops_, 0);
    return true;
  }

private:
  size_t ops_;
};

class ScriptedBackend final : public IBackendRunner {
public:
  // Any package is accepted, and nothing about it is kept.
  bool registerOpPackage(const OpPackageRecord& package, std::string* message) override { return true; }

  bool validateOp(const OpConfigRecord& config, uint32_t* verdict, std::string* message) override {
    if (DspSim_getScriptedVerdict(config.packageName.c_str(), config.typeName.c_str(), verdict)) return true;
    *message = "no scripted verdict for " + config.packageName + "::" + config.typeName;
    return false;
  }

  std::unique_ptr<IGraphRunner> prepare(const GraphRecord& graph, std::string* message) override {
    // Of the graph, only its op count is kept, for the zero node times.
    return std::make_unique<ScriptedGraph>(graph.ops.size());
  }
};

}  // namespace

std::shared_ptr<IBackendRunner> createScriptedBackend() { return std::make_shared<ScriptedBackend>(); }

}  // namespace ume::dspskel
