// Loads libUmeCpu.so from the build output, as an application would.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/Ume.h"

namespace ume::test {

class CpuLibrary {
public:
  explicit CpuLibrary(const char* path = UME_CPU_LIBRARY) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~CpuLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  CpuLibrary(const CpuLibrary&) = delete;
  CpuLibrary& operator=(const CpuLibrary&) = delete;

  bool loaded() const { return m_handle != nullptr; }

  UmeInterface_GetProvidersFn_t getProviders() const {
    return reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_handle, "UmeInterface_getProviders"));
  }

  // The CPU provider's interface table (fails the test when absent).
  const UmeInterface_t* provider() const {
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    auto fn = getProviders();
    if (fn == nullptr || fn(&list, &count) != UME_SUCCESS || count != 1) return nullptr;
    return list[0];
  }

private:
  void* m_handle;
};

// A test over the loaded library's provider table.
class LoadedLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_lib.loaded()) << dlerror();
    const UmeInterface_t* provider = m_lib.provider();
    ASSERT_NE(provider, nullptr);
    api = provider->UME_INTERFACE_VER_NAME;
  }

  CpuLibrary m_lib;
  UME_INTERFACE_VER_TYPE api{};
};

// ... with a backend, one context and one graph "g" made through the table;
// the backend is freed after.
class LoadedGraphTest : public LoadedLibraryTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadedLibraryTest::SetUp());
    ASSERT_EQ(api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    ASSERT_EQ(api.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_EQ(api.graphCreate(context, "g", nullptr, &graph), UME_SUCCESS);
  }
  void TearDown() override {
    if (backend != 0) api.backendFree(backend);
  }

  Ume_BackendHandle_t backend = 0;
  Ume_ContextHandle_t context = 0;
  Ume_GraphHandle_t graph = 0;
};

// A float32 tensor record of the given type over caller-owned dimensions.
inline Ume_Tensor_t floatTensor(const char* name, Ume_TensorType_t type, uint32_t* dims, uint32_t rank = 1) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = UME_DATATYPE_FLOAT_32;
  t.v1.rank = rank;
  t.v1.dimensions = dims;
  t.v1.memType = UME_TENSORMEMTYPE_RAW;
  return t;
}

}  // namespace ume::test
