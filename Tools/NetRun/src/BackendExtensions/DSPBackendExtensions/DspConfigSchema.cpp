#include "Tools/NetRun/src/BackendExtensions/DSPBackendExtensions/DspConfigSchema.hpp"

namespace ume::dsp {

// Only types are constrained: members the schema does not list (graph_names,
// encoding) pass, and defaults are the extension's own. The "$schema:"
// member, colon included, is an unknown keyword to the validator.
const char* dspConfigSchema() {
  return R"({
  "$schema:": "http://json-schema.org/draft-04/schema#",
  "type": "object",
  "properties": {
    "soc_id": {"type": "string"},
    "dsp_arch": {"type": "string"},
    "pd_session": {"type": "string"},
    "lvrm_mb": {"type": "number"},
    "memory_grow_size": {"type": "number"}
  }
})";
}

}  // namespace ume::dsp
