// The JSON schemas (draft 4) of the tensor-accelerator extension's
// configuration file: the array form (graphs is a list of graph entries) and
// the object form (graphs is one entry, with a memory section).
#pragma once

namespace ume::mox {

const char* moxArrayConfigSchema();
const char* moxObjectConfigSchema();

}  // namespace ume::mox
