// A saver writing into a scratch directory with its log captured, for tests
// of the recorders and writers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "SaverTestSupport.hpp"
#include "Tools/Saver/ProgramFrame.hpp"
#include "Tools/Saver/Saver.hpp"
#include "Tools/Saver/SaverLog.hpp"

namespace ume::saver::test {

class RecorderFixture : public ::testing::Test {
protected:
  void SetUp() override {
    LogCapture::lines().clear();
    Ume_LogHandle_t handle = 0;
    ASSERT_EQ(saverLogCreate(LogCapture::callback, UME_LOG_LEVEL_DEBUG, &handle), UME_SUCCESS);
    UmeSaver_Config_t directory{};
    directory.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
    directory.outputDirectory = dir.path().c_str();
    const UmeSaver_Config_t* config[] = {&directory, nullptr};
    ASSERT_EQ(saver.applyConfig(config), UME_SUCCESS);
    ASSERT_TRUE(saver.ensureOpen());
  }
  void TearDown() override { saverLogFree(1); }

  // What the recorded blocks added to the model file so far.
  std::string blocks() const { return readFile(dir / "saver_output.c").substr(programHeader({}, "params.bin").size()); }
  std::string data() const { return readFile(dir / "params.bin"); }
  void setBackendId(uint32_t id) {
    UmeSaver_Config_t files{};
    files.option = UME_SAVER_CONFIG_OPTION_FILE_CONFIG;
    files.fileConfig = {"saver_output.c", "params.bin"};
    UmeSaver_Config_t backend{};
    backend.option = UME_SAVER_CONFIG_OPTION_BACKEND_ID;
    backend.backendId = id;
    const UmeSaver_Config_t* config[] = {&files, &backend, nullptr};
    ASSERT_EQ(saver.applyConfig(config), UME_SUCCESS);
  }

  ScratchDirectory dir;
  Saver saver;
};

}  // namespace ume::saver::test
