# Shared build settings and helpers of the project.

if(NOT EXISTS "${ORVAND_DEPS_DIR}/include/fmt")
  message(FATAL_ERROR "Dependencies not found in ${ORVAND_DEPS_DIR}: run tools/setup first")
endif()

# Compile options every project target uses.
add_library(orvand_options INTERFACE)
target_compile_options(orvand_options INTERFACE -Wall -Wextra)
target_include_directories(orvand_options INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_definitions(orvand_options INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# Each .exe must run with nothing beside it. Linked programs keep no debug
# sections (the objects still do): with them every statically linked test
# program is about 300 MB and a build some 16 GB.
target_link_options(orvand_options INTERFACE -static -static-libgcc -static-libstdc++
                    -Wl,--strip-debug)

# Header-only dependencies, through the private include folder of symlinks
# (never the host's /usr/include, which holds glibc headers).
add_library(orvand_headers INTERFACE)
target_include_directories(orvand_headers SYSTEM INTERFACE "${ORVAND_DEPS_DIR}/include")
target_compile_definitions(orvand_headers INTERFACE
  FMT_HEADER_ONLY XXH_INLINE_ALL VULKAN_HPP_DISPATCH_LOADER_DYNAMIC=1 VK_USE_PLATFORM_WIN32_KHR)
# asio needs Winsock.
target_link_libraries(orvand_headers INTERFACE ws2_32 mswsock)

add_library(orvand_zydis STATIC IMPORTED GLOBAL)
set_target_properties(orvand_zydis PROPERTIES
  IMPORTED_LOCATION "${ORVAND_DEPS_DIR}/zydis/lib/libZydis.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVAND_DEPS_DIR}/zydis/include;${ORVAND_DEPS_DIR}/include"
  INTERFACE_COMPILE_DEFINITIONS "ZYDIS_STATIC_BUILD;ZYCORE_STATIC_BUILD")

add_library(orvand_gtest INTERFACE)
target_include_directories(orvand_gtest SYSTEM INTERFACE "${ORVAND_DEPS_DIR}/googletest/include")
target_link_libraries(orvand_gtest INTERFACE
  "${ORVAND_DEPS_DIR}/googletest/lib/libgmock.a"
  "${ORVAND_DEPS_DIR}/googletest/lib/libgtest.a")

add_library(orvand_gtest_main INTERFACE)
target_link_libraries(orvand_gtest_main INTERFACE
  "${ORVAND_DEPS_DIR}/googletest/lib/libgtest_main.a" orvand_gtest)

add_library(orvand_benchmark INTERFACE)
target_include_directories(orvand_benchmark SYSTEM INTERFACE "${ORVAND_DEPS_DIR}/benchmark/include")
target_compile_definitions(orvand_benchmark INTERFACE BENCHMARK_STATIC_DEFINE)
target_link_libraries(orvand_benchmark INTERFACE
  "${ORVAND_DEPS_DIR}/benchmark/lib/libbenchmark.a" shlwapi)

# orvand_test(NAME SOURCES file... [LIBS lib...] [NO_MAIN] [TIMEOUT seconds])
# One test program, run by ctest under the cross-compiling emulator.
function(orvand_test name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvand_options orvand_headers ${ARG_LIBS})
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE orvand_gtest)
  else()
    target_link_libraries(${name} PRIVATE orvand_gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# orvand_vulkan_test(NAME ...): orvand_test for a program that touches Vulkan.
# The host's Vulkan loader, behind Wine's vulkan-1.dll, inserts the Khronos
# validation layer when the environment the program starts with names it.
function(orvand_vulkan_test name)
  orvand_test(${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation")
endfunction()

# orvand_bench(SOURCES file... [LIBS lib...])
# Adds sources to the one benchmark program (bench/), which is not run by the tests.
function(orvand_bench)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ORVAND_BENCH_SOURCES "${abs}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORVAND_BENCH_LIBS ${ARG_LIBS})
endfunction()

# Test guests: freestanding PIC x86-64 shared objects built by the host gcc,
# turned into boot files by tools/make_boot_file.py.
set(ORVAND_GUEST_FLAGS -fPIC -ffreestanding -nostdlib -fno-stack-protector -mno-red-zone
    -fno-asynchronous-unwind-tables -fno-plt -O2 -shared
    -Wl,-z,max-page-size=0x4000 -Wl,-z,common-page-size=0x4000
    "-I${PROJECT_SOURCE_DIR}")

# orvand_test_guest(OUTPUT SOURCE [FLAGS flag...] [DEPENDS file...] [COMMENT text])
# Builds the guest SOURCE into the shared object OUTPUT, with the common guest
# flags followed by FLAGS; DEPENDS names the files it includes besides the guest headers.
function(orvand_test_guest output source)
  cmake_parse_arguments(ARG "" "COMMENT" "FLAGS;DEPENDS" ${ARGN})
  find_program(ORVAND_HOST_GCC NAMES gcc REQUIRED)
  get_filename_component(dir "${output}" DIRECTORY)
  get_filename_component(name "${output}" NAME_WE)
  if(NOT ARG_COMMENT)
    set(ARG_COMMENT "Building test guest ${name}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${ORVAND_HOST_GCC}" ${ORVAND_GUEST_FLAGS} ${ARG_FLAGS} -o "${output}" "${source}"
    DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/tests/runtime/support/guest.h"
            "${PROJECT_SOURCE_DIR}/tests/runtime/support/guest_print.h" ${ARG_DEPENDS}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
endfunction()

# orvand_boot_fixture(DIR folder GUEST so MODULE so [IMPORTS arg...] [SYMBOLS]
#                     [COMMENT text] [APPEND_TO list-variable])
# Writes folder/boot-linked.bin and folder/import-names.tsv (and folder/symbols.txt
# with SYMBOLS), as a prepared folder holds them; APPEND_TO adds the boot file to
# the caller's list.
function(orvand_boot_fixture)
  cmake_parse_arguments(ARG "SYMBOLS" "DIR;GUEST;MODULE;COMMENT;APPEND_TO" "IMPORTS" ${ARGN})
  find_program(ORVAND_PYTHON NAMES python3 REQUIRED)
  set(make_boot "${PROJECT_SOURCE_DIR}/tools/make_boot_file.py")
  set(outputs "${ARG_DIR}/boot-linked.bin" "${ARG_DIR}/import-names.tsv")
  set(symbols)
  if(ARG_SYMBOLS)
    list(APPEND outputs "${ARG_DIR}/symbols.txt")
    set(symbols --symbols "${ARG_DIR}/symbols.txt")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_DIR}"
    COMMAND "${ORVAND_PYTHON}" "${make_boot}" "${ARG_GUEST}" --module "${ARG_MODULE}" ${ARG_IMPORTS}
            -o "${ARG_DIR}/boot-linked.bin" --names "${ARG_DIR}/import-names.tsv" ${symbols}
    DEPENDS "${make_boot}" "${ARG_GUEST}" "${ARG_MODULE}"
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  if(ARG_APPEND_TO)
    set(${ARG_APPEND_TO} ${${ARG_APPEND_TO}} "${ARG_DIR}/boot-linked.bin" PARENT_SCOPE)
  endif()
endfunction()
