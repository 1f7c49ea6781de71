// Writes the nodes of graphs the harness ran without a failure as templates
// for the graph API fuzzer, when UME_HARVEST_OPS names a file to append to:
// the operation tests then double as the fuzzer's catalogue of accepted
// configs, one per op type and data-type combination they cover.
// tests/fuzz/harvest_templates.py runs them and writes the fuzzer's table.
#pragma once

#include "support/OpHarness.hpp"

namespace ume::test {

void harvestNodes(const GraphCase& graphCase);

}  // namespace ume::test
