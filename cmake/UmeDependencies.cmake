# Third-party libraries come from Debian's packages (scripts/setup.sh).
find_package(Threads REQUIRED)
include(GoogleTest)
if(UME_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(UME_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

find_library(UME_XNNPACK_LIB XNNPACK REQUIRED)
find_library(UME_PTHREADPOOL_LIB pthreadpool REQUIRED)
find_library(UME_CPUINFO_LIB cpuinfo REQUIRED)
find_path(UME_XNNPACK_INCLUDE xnnpack.h REQUIRED)
find_path(UME_EIGEN_INCLUDE Eigen/Core PATH_SUFFIXES eigen3 REQUIRED)
find_path(UME_GEMMLOWP_INCLUDE fixedpoint/fixedpoint.h PATH_SUFFIXES gemmlowp REQUIRED)

add_library(ume::xnnpack INTERFACE IMPORTED)
target_include_directories(ume::xnnpack INTERFACE ${UME_XNNPACK_INCLUDE})
# XNNPACK runs on the project's pool (CPU/ThreadPool), linked first so that
# it is what the soname binds; the system pool stays the peer of the tests
# and benchmarks.
target_link_libraries(ume::xnnpack INTERFACE UmeThreadPool ${UME_XNNPACK_LIB} ${UME_CPUINFO_LIB})

add_library(ume::eigen INTERFACE IMPORTED)
target_include_directories(ume::eigen SYSTEM INTERFACE ${UME_EIGEN_INCLUDE})

add_library(ume::gemmlowp INTERFACE IMPORTED)
target_include_directories(ume::gemmlowp SYSTEM INTERFACE ${UME_GEMMLOWP_INCLUDE})

find_path(UME_RAPIDJSON_INCLUDE rapidjson/document.h REQUIRED)
add_library(ume::rapidjson INTERFACE IMPORTED)
target_include_directories(ume::rapidjson SYSTEM INTERFACE ${UME_RAPIDJSON_INCLUDE})
