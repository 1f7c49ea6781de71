// A process of its own that loads a context binary and runs its graphs, so
// that a test can check a binary saved by one process against another:
//
//   dsp_context_binary_runner <binary file> <output file>
//
// It creates a backend on the simulated signal processor (CPU-backed),
// creates a context from the binary, retrieves "alpha" and "beta" and runs
// each once with the inputs of ContextBinaryRunInputs.hpp, without a
// finalize. The output file receives beta's output then alpha's, followed
// by the status of contextGetBinarySize on the loaded context (4 bytes).
// Exit status 0 when every step worked.
#include <cstdio>
#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "DSP/src/support/ContextBinaryRunInputs.hpp"
#include "Platform/DspSimControl/DspSimControl.h"

namespace {

using namespace ume::dsp;

std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[4096];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + read);
  std::fclose(file);
  return bytes;
}

int fail(const char* step, Ume_ErrorHandle_t code) {
  std::fprintf(stderr, "%s failed with %llu\n", step, static_cast<unsigned long long>(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <binary file> <output file>\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> binary = readFile(argv[1]);
  if (binary.empty()) return fail("reading the binary", 0);
  DspSim_reset();
  DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
  setLibraryDirectorySource(&test::libraryDirectory);
  setDspSocSource(&test::socOf26);
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();

  Ume_BackendHandle_t backend = 0;
  if (Ume_ErrorHandle_t code = t.backendCreate(0, nullptr, &backend)) return fail("backendCreate", code);
  Ume_ContextHandle_t context = 0;
  if (Ume_ErrorHandle_t code =
          t.contextCreateFromBinary(backend, 0, nullptr, binary.data(), binary.size(), &context, 0))
    return fail("contextCreateFromBinary", code);
  test::RunInputs inputs;
  if (!inputs.load(binary)) return fail("reading the binary info", 0);
  std::vector<uint8_t> out;
  for (const char* name : {"beta", "alpha"}) {
    Ume_GraphHandle_t graph = 0;
    if (Ume_ErrorHandle_t code = t.graphRetrieve(context, name, &graph)) return fail("graphRetrieve", code);
    std::vector<Ume_Tensor_t> in, result;
    std::vector<float> output;
    inputs.bind(name, graph, in, result, output);
    if (Ume_ErrorHandle_t code = t.graphExecute(graph, in.data(), static_cast<uint32_t>(in.size()), result.data(),
                                                static_cast<uint32_t>(result.size()), 0, 0))
      return fail("graphExecute", code);
    inputs.collect();
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.data());
    out.insert(out.end(), bytes, bytes + output.size() * sizeof(float));
  }
  uint64_t size = 0;
  const auto again = static_cast<uint32_t>(t.contextGetBinarySize(context, &size));
  const auto* word = reinterpret_cast<const uint8_t*>(&again);
  out.insert(out.end(), word, word + sizeof again);
  if (Ume_ErrorHandle_t code = t.contextFree(context, 0)) return fail("contextFree", code);
  if (Ume_ErrorHandle_t code = t.backendFree(backend)) return fail("backendFree", code);
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return fail("opening the output", 0);
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written ? 0 : fail("writing the output", 0);
}
