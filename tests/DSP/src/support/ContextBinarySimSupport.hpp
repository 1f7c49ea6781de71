// A backend with one context of two finalized graphs on the simulated
// signal processor, for the context-binary tests: "beta" (a, b -> Add -> s)
// and "alpha" (x -> Relu -> y), created in that order.
#pragma once

#include <gtest/gtest.h>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "DSP/src/support/GraphSimSupport.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "api/UmeError.h"
#include "common/DataTypeNames.hpp"

namespace ume::dsp::test {

// Simulator (reset, recording), library directory, SoC and log set up for one
// test.
class SimEnvironmentGuard {
public:
  explicit SimEnvironmentGuard(DspSim_ExecuteMode_t mode = DSPSIM_EXECUTE_CPU) {
    // Construct this before any backend: each test starts from an empty simulator with recording
    // on, the given execute mode, the fixed library directory and SoC, and a cleared log capturing
    // info level and above.
    DspSim_reset();
    // Tests read what reached the simulator from its request log.
    DspSim_setRecording(1);
    DspSim_setExecuteMode(mode);
    setLibraryDirectorySource(&libraryDirectory);
    setDspSocSource(&socOf26);
    SharedLog::instance().clear();
    setDspLogCallback(&SharedLog::callback);
    setDspLogLevel(UME_LOG_LEVEL_INFO);
  }
  ~SimEnvironmentGuard() {
    // The callback is detached first, so nothing logged during the teardown reaches the shared
    // capture; declare the guard before any TwoGraphContext so that, with locals destroyed in
    // reverse order, the backend is freed while the sources are still installed.
    setDspLogCallback(nullptr);
    setDspLogLevel(kDspDefaultLogLevel);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
    DspSim_setRecording(0);
  }
};

struct TwoGraphContext {
  explicit TwoGraphContext(const UME_INTERFACE_VER_TYPE& table, const UmeContext_Config_t** config = nullptr)
      : t(table) {
    // EXPECT rather than ASSERT lets a failed step be reported while construction goes on; both
    // graphs are left unfinalized until finalize() is called.
    EXPECT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    EXPECT_EQ(t.contextCreate(backend, 0, config, &context), UME_SUCCESS);
    EXPECT_EQ(t.graphCreate(context, "beta", nullptr, &beta), UME_SUCCESS);
    add(beta, a, "a");
    add(beta, b, "b");
    add(beta, s, "s");
    OpBuilder addOp("sum", "ElementWiseAdd");
    EXPECT_EQ(t.graphAddNode(beta, addOp.input(a.get()).input(b.get()).output(s.get()).get()), UME_SUCCESS);
    EXPECT_EQ(t.graphCreate(context, "alpha", nullptr, &alpha), UME_SUCCESS);
    add(alpha, x, "x");
    add(alpha, y, "y");
    OpBuilder relu("clip", "Relu");
    EXPECT_EQ(t.graphAddNode(alpha, relu.input(x.get()).output(y.get()).get()), UME_SUCCESS);
  }
  void finalize() {
    EXPECT_EQ(t.graphFinalize(beta, 0, 0), UME_SUCCESS);
    EXPECT_EQ(t.graphFinalize(alpha, 0, 0), UME_SUCCESS);
  }
  void free() {
    // The context is freed before its backend, and the handles are zeroed after, so an explicit
    // free followed by the destructor frees nothing twice.
    if (context != 0) {
      EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    }
    if (backend != 0) {
      EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
    }
    context = backend = 0;
  }
  ~TwoGraphContext() { free(); }

  void add(Ume_GraphHandle_t graph, ApiTensor& tensor, const char* name) {
    tensor.get().v1.name = name;
    // The name is set before the tensor is created; a failed ASSERT leaves only this method, and
    // the constructor carries on.
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &tensor.get()), UME_SUCCESS) << name;
  }

  // A reference, so the interface table must outlive this object.
  const UME_INTERFACE_VER_TYPE& t;
  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t beta = 0;
  Ume_GraphHandle_t alpha = 0;
  ApiTensor a{UME_TENSOR_TYPE_APP_WRITE, F32, {1, 4}};
  ApiTensor b{UME_TENSOR_TYPE_APP_WRITE, F32, {1, 4}};
  ApiTensor s{UME_TENSOR_TYPE_APP_READ, F32, {1, 4}};
  ApiTensor x{UME_TENSOR_TYPE_APP_WRITE, F32, {2, 3}};
  ApiTensor y{UME_TENSOR_TYPE_APP_READ, F32, {2, 3}};
};

}  // namespace ume::dsp::test
