# Build conventions shared by every target of the project.

find_program(UME_CCACHE ccache)
if(UME_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${UME_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${UME_CCACHE})
endif()

# Warnings and sanitizers for project code (not for third-party headers).
add_library(ume_build_flags INTERFACE)
target_compile_options(ume_build_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  # Kernels fix their summation order; results must not depend on contraction.
  -ffp-contract=off -fno-fast-math
  # Thread-locals sit at a fixed offset from the thread pointer, even in the
  # libraries applications dlopen: no __tls_get_addr call at each access and
  # no block malloc'd lazily per thread, which the leak checker of this
  # toolchain can misread as a wild range and crash on. The few bytes come
  # from the C library's static TLS reserve for loaded libraries.
  -ftls-model=initial-exec)

if(UME_WERROR)
  # Every target of the tree, including those without the flags above.
  add_compile_options(-Werror)
  add_link_options(LINKER:--fatal-warnings)
endif()

if(UME_SANITIZE AND UME_TSAN)
  message(FATAL_ERROR "UME_SANITIZE and UME_TSAN are exclusive")
endif()
if(UME_SANITIZE)
  # GCC leaves float-to-integer conversions out of "undefined"; kernels
  # convert requantized values, so an out-of-range one must fail the test.
  set(UME_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow
      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
elseif(UME_TSAN)
  set(UME_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(UME_SAN_FLAGS)
  add_compile_options(${UME_SAN_FLAGS})
  add_link_options(${UME_SAN_FLAGS})
endif()

# ume_add_deliverable(<name> EXPORTS <symbol>... SOURCES <src>... LIBS <lib>...)
# A shared library that exports exactly the listed C entry points. Hidden
# visibility keeps internals private; the version script enforces it for
# code compiled in static archives. -fno-gnu-unique lets dlclose really
# unload the library so a second load rebuilds its statics.
function(ume_add_deliverable name)
  _ume_add_exporting_library(${name} ${ARGN})
endfunction()

# ume_add_platform_library(<name> EXPORTS <symbol>... SOURCES <src>... LIBS <lib>...)
# A stand-in for a platform library this machine lacks (under Platform/):
# built and exported like a deliverable, but never shipped as one.
function(ume_add_platform_library name)
  _ume_add_exporting_library(${name} ${ARGN})
endfunction()

function(_ume_add_exporting_library name)
  cmake_parse_arguments(ARG "" "" "EXPORTS;SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  list(JOIN ARG_EXPORTS "; " syms)
  file(WRITE ${script} "{\n  global: ${syms};\n  local: *;\n};\n")
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
  set(no_undefined -Wl,--no-undefined -Wl,-z,defs)
  if(UME_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links its sanitizer runtimes into executables only; a shared
    # library takes their symbols from the program that loads it.
    set(no_undefined "")
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${script} ${no_undefined})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ume_build_flags)
endfunction()

# Static building blocks of deliverables: hidden and unique-free so they can
# be linked into a shared library without leaking symbols.
function(ume_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_LIBS} ume_build_flags)
endfunction()

# ume_add_gtest(<name> SOURCES <src>... LIBS <lib>... [LABELS <label>...])
function(ume_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main ume_build_flags)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# ume_build_id(<var> <backend API version>)
# The build id: "v<version>.<12-digit UTC build time>_<build number>", the
# build number taken from UME_BUILD_NUMBER in the environment (0 without).
function(ume_build_id var version)
  string(TIMESTAMP stamp "%y%m%d%H%M%S" UTC)
  if(DEFINED ENV{UME_BUILD_NUMBER})
    set(number $ENV{UME_BUILD_NUMBER})
  else()
    set(number 0)
  endif()
  set(${var} "v${version}.${stamp}_${number}" PARENT_SCOPE)
endfunction()

# ume_probe_libfuzzer(<var>)
# Sets <var> ON when this is a sanitizer tree and clang++ (UME_CLANGXX) can
# link a libFuzzer target; fuzzers are built only then.
function(ume_probe_libfuzzer var)
  find_program(UME_CLANGXX NAMES clang++ clang++-14)
  set(found OFF)
  if(UME_SANITIZE AND UME_CLANGXX)
    set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
    file(WRITE ${probe_dir}/probe.cpp
      "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(
      COMMAND ${UME_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp -o ${probe_dir}/probe
      RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(found ON)
    endif()
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()
