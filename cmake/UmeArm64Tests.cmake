# ume_add_arm64_hot_loop_tests()
# On an x86-64 build machine, cross-builds the arm64 (NEON) hot-loop variants
# with their correctness tests into one aarch64 executable (the sub-build in
# tests/CPU/CpuCustomOp/arm64) and runs it under user-mode emulation, its
# shared libraries taken from the cross toolchain's sysroot, as the CTest
# test "arm64_hot_loops" (label arm64), so a fault in an arm64 body fails
# the suite on a machine that cannot run it natively.
# Without the cross compiler or the emulator the test is left out, and the
# configure step says so.
function(ume_add_arm64_hot_loop_tests)
  if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # An arm64 build runs these variants in its own suite.
    return()
  endif()
  find_program(UME_AARCH64_CXX aarch64-linux-gnu-g++)
  find_program(UME_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
  set(UME_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
      "GoogleTest's sources, built again for the arm64 tests")
  set(UME_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH
      "The arm64 C and C++ libraries the emulator loads the tests with")
  set(missing "")
  if(NOT UME_AARCH64_CXX)
    list(APPEND missing "aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu)")
  endif()
  if(NOT UME_QEMU_AARCH64)
    list(APPEND missing "qemu-aarch64 (qemu-user)")
  endif()
  if(NOT EXISTS ${UME_AARCH64_SYSROOT}/lib/libstdc++.so.6)
    list(APPEND missing "arm64 libraries in ${UME_AARCH64_SYSROOT} (g++-aarch64-linux-gnu)")
  endif()
  if(NOT EXISTS ${UME_GTEST_SOURCE_DIR}/src/gtest-all.cc)
    list(APPEND missing "GoogleTest's sources in ${UME_GTEST_SOURCE_DIR} (libgtest-dev)")
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    message(STATUS "arm64 hot-loop tests left out: no ${missing}; scripts/setup.sh installs them")
    return()
  endif()
  message(STATUS "arm64 hot-loop tests: built with ${UME_AARCH64_CXX}, run under ${UME_QEMU_AARCH64}")

  include(ExternalProject)
  set(binary_dir ${CMAKE_BINARY_DIR}/arm64)
  set(executable ${binary_dir}/arm64_hot_loops_tests)
  set(launcher "")
  if(UME_CCACHE)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${UME_CCACHE})
  endif()
  ExternalProject_Add(arm64_hot_loops
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/CPU/CpuCustomOp/arm64
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
      -DCMAKE_BUILD_TYPE=Release
      ${launcher}
      -DUME_GEMMLOWP_INCLUDE=${UME_GEMMLOWP_INCLUDE}
      -DUME_GTEST_SOURCE_DIR=${UME_GTEST_SOURCE_DIR}
      -DUME_WERROR=${UME_WERROR}
    # The sub-build follows the sources itself: its build step always runs.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${executable})
  add_test(NAME arm64_hot_loops COMMAND ${UME_QEMU_AARCH64} -L ${UME_AARCH64_SYSROOT} ${executable})
  set_tests_properties(arm64_hot_loops PROPERTIES LABELS arm64)
endfunction()
