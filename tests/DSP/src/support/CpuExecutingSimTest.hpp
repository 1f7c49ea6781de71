// A fixture for op tests through the DSP backend whose simulated processor
// runs the graphs on the CPU backend, so both backends' bytes can be compared.
#pragma once

#include <gtest/gtest.h>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/support/BackendSimSupport.hpp"
#include "Platform/DspSimControl/DspSimControl.h"

namespace ume::dsp::test {

class CpuExecutingSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    DspSim_reset();
    DspSim_setExecuteMode(DSPSIM_EXECUTE_CPU);
    setLibraryDirectorySource(&libraryDirectory);
    setDspSocSource(&socOf26);
  }
  void TearDown() override {
    EXPECT_EQ(DspSim_getOutstandingBuffers(), 0u);
    setDspSocSource(nullptr);
    setLibraryDirectorySource(nullptr);
    DspSim_reset();
  }

  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
};

}  // namespace ume::dsp::test
