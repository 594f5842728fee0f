# Helpers that give every library the same shape: sources under src/,
# tests under tests/, benchmarks under bench/ and fuzz targets under fuzz/.
# docs/build-rules.md gives each rule's reasons and figures; in short:
# - sources compile in groups: names at file scope must not clash within a
#   library's src/ or tests/ (else SEPARATE or GROUP);
# - a test file that starts threads is listed under THREADED, and only those
#   are built and run under ThreadSanitizer;
# - each suite runs in a process of its own, CTest test <lib>.<Suite>;
# - every header under src/ compiles first in a file (precompiled headers);
# - templates over the tests' own types are instantiated once
#   (hx_add_test_code), as are shared test tooling and std::regex users;
# - test code and the sanitizer builds' libraries compile unoptimised, but
#   for the files of vector intrinsics; clang builds debug, tsan and fuzz,
#   GCC release, and code builds without warnings under both;
# - HX_TEST_DATA_DIR is the library's tests/data;
# - tests wait on injected clocks and bounded conditions, never on sleeps,
#   so a cold two-core run of scripts/test.sh stays inside its budget.

set(HX_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(HX_PCH_MIN_UNITS 4 CACHE STRING
    "Targets compiled in at least this many units get precompiled headers of their own; 0 gives none")

# Sets <out> to the libraries' own headers that <file> includes, directly
# or through other such headers: "..." names found under the src/ of a
# library defined so far (<roots>). Each header is read once per configure.
function(_hx_project_includes out file roots)
  string(MAKE_C_IDENTIFIER "${file}" key)
  get_property(known GLOBAL PROPERTY HX_INCLUDES_${key} SET)
  if(known)
    get_property(result GLOBAL PROPERTY HX_INCLUDES_${key})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  # a cycle ends here
  set_property(GLOBAL PROPERTY HX_INCLUDES_${key} "")
  file(STRINGS ${file} lines REGEX "^#include \"[^\"]+\"")
  set(result "")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
    foreach(root ${roots})
      if(EXISTS ${root}/${name})
        _hx_project_includes(below ${root}/${name} "${roots}")
        list(APPEND result ${root}/${name} ${below})
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY HX_INCLUDES_${key} "${result}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Sets <out> to the headers that at least a fifth of <files> (and two) use:
# standard and outside headers (<...>) that they include, and the
# libraries' own headers that they include directly or through others. Test
# helpers under tests/ stay out: some test files define their own.
function(_hx_common_headers out)
  set(files ${ARGN})
  list(LENGTH files count)
  math(EXPR needed "(${count} + 4) / 5")
  if(needed LESS 2)
    set(needed 2)
  endif()
  get_property(roots GLOBAL PROPERTY HX_LIBRARY_SOURCE_DIRS)
  set(headers "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^#include <[^>]+>")
    set(used "")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include (<[^>]+>).*" "\\1" header "${line}")
      list(APPEND used "${header}")
    endforeach()
    _hx_project_includes(own ${file} "${roots}")
    foreach(path ${own})
      foreach(root ${roots})
        string(FIND "${path}" "${root}/" at)
        if(at EQUAL 0)
          file(RELATIVE_PATH name ${root} ${path})
          list(APPEND used "\"${name}\"")
          break()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES used)
    foreach(header ${used})
      string(MAKE_C_IDENTIFIER "${header}" key)
      if(NOT DEFINED uses_${key})
        set(uses_${key} 0)
        list(APPEND headers "${header}")
      endif()
      math(EXPR uses_${key} "${uses_${key}} + 1")
    endforeach()
  endforeach()
  set(result "")
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER "${header}" key)
    if(NOT uses_${key} LESS needed)
      list(APPEND result "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Precompiles for <target> the headers common to <files> (see
# _hx_common_headers) when it compiles in at least HX_PCH_MIN_UNITS units
# (<units>); returns whether it did in <done>.
function(_hx_precompile done target units)
  set(${done} FALSE PARENT_SCOPE)
  list(LENGTH units count)
  if(HX_PCH_MIN_UNITS LESS_EQUAL 0 OR count LESS HX_PCH_MIN_UNITS)
    return()
  endif()
  _hx_common_headers(headers ${ARGN})
  if(headers)
    target_precompile_headers(${target} PRIVATE ${headers})
    set(${done} TRUE PARENT_SCOPE)
  endif()
endfunction()

# hx_add_library(<name> DEPS <targets...> [SEPARATE <src/ names...>]
#                [GROUP <src/ names...>]): see _hx_unity_sources.
function(hx_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SEPARATE;GROUP" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  _hx_unity_sources(compiled ${name} ${CMAKE_CURRENT_SOURCE_DIR}/src
    SEPARATE ${ARG_SEPARATE} GROUP ${ARG_GROUP} FILES ${sources})
  add_library(${name} STATIC ${compiled})
  target_sources(${name} PRIVATE ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Unoptimised, clang leaves atomics of small structs (a point) to
    # libatomic's calls instead of inlining them.
    target_link_libraries(${name} PUBLIC atomic)
  endif()
  set_property(GLOBAL APPEND PROPERTY HX_LIBRARY_SOURCE_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # Only for clang, unoptimised (the fuzz preset), see the opening comment.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND " ${CMAKE_CXX_FLAGS_${config}} " MATCHES " -O0 ")
    _hx_precompile(done ${name} "${compiled}" ${sources})
  endif()
endfunction()

# What every test program shares, built once per build folder: the main,
# which also notes the tests that start threads, and the precompiled
# GoogleTest and GoogleMock headers.
function(_hx_test_support)
  if(TARGET hx_test_main)
    return()
  endif()
  add_library(hx_test_main OBJECT ${HX_CMAKE_DIR}/HxTestMain.cpp)
  target_link_libraries(hx_test_main PUBLIC GTest::gmock GTest::gtest ${CMAKE_DL_LIBS})
  # the registry of the started programs' outputs it tells at a failure
  target_include_directories(hx_test_main PRIVATE ${PROJECT_SOURCE_DIR}/manager/tests)
  # Test code is compiled unoptimised: that shortens its build under the
  # sanitizers a good deal and they see no less; the library keeps its own optimisation.
  # The test programs reuse these options with the precompiled headers.
  target_compile_options(hx_test_main PUBLIC -O0)
  target_precompile_headers(hx_test_main PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  # every test program and what it runs, without the tools and demos
  add_custom_target(hx_tests)
endfunction()

# A test program starts once for every suite: linked at a fixed address it
# has no relocations to apply, which shortens each start under
# AddressSanitizer. ThreadSanitizer keeps the position-independent program
# it expects.
function(_hx_no_pie target)
  if(NOT HX_SANITIZE STREQUAL "tsan")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

set(HX_UNITY_BYTES 98304 CACHE STRING
    "About how many bytes of source are compiled together in one unit; 0 compiles each file alone")

# Sets <out> to what compiles <files>, the sources under <base> of target
# <prefix>: groups of about HX_UNITY_BYTES of source each, a generated file
# that includes its members by their names under <base> (an absolute path
# would reach the compiler cache's hash), so <base> must be on the include
# path. Compile time mostly follows the bytes compiled (library and tests
# alike; files of heavy templates cost more and are compiled apart, see the
# opening comment),
# so groups of equal bytes take about equally long. The number of groups is the power of
# two nearest to the total over HX_UNITY_BYTES, so it changes seldom as
# files come. A file goes to the group its file name (without folder) hashes to unless that group
# is already a quarter over the mean, then to the next one with room; files
# are placed in the order of their hashes and weighed to the nearest 4 KiB, so
# adding or growing a file moves few others. Files named in SEPARATE compile
# on their own; those named in GROUP compile together, apart from the other
# files. With ONLY, the groups are those of all <files>, less the files not
# in ONLY: a subset of the files is never grouped in a way the whole set is
# not.
function(_hx_unity_sources out prefix base)
  cmake_parse_arguments(ARG "" "" "SEPARATE;GROUP;FILES;ONLY" ${ARGN})
  set(files ${ARG_FILES})
  if(NOT DEFINED ARG_ONLY)
    set(ARG_ONLY ${files})
  endif()
  foreach(name ${ARG_SEPARATE} ${ARG_GROUP})
    if(NOT ${base}/${name} IN_LIST files)
      message(FATAL_ERROR "${prefix}: SEPARATE or GROUP names ${name}, which is not a file of ${base}")
    endif()
  endforeach()
  set(keyed "")
  set(total 0)
  foreach(file ${files})
    file(RELATIVE_PATH name ${base} ${file})
    get_filename_component(ext ${file} LAST_EXT)
    if(name IN_LIST ARG_SEPARATE OR name IN_LIST ARG_GROUP OR NOT ext STREQUAL ".cpp")
      continue()
    endif()
    file(SIZE ${file} size)
    math(EXPR size "(${size} + 2047) / 4096")
    if(size LESS 1)
      set(size 1)
    endif()
    math(EXPR total "${total} + ${size}")
    # by the file's own name, so that moving a file between folders keeps
    # its group and the names it must not clash with
    get_filename_component(own ${name} NAME)
    string(MD5 hash ${own})
    string(SUBSTRING ${hash} 0 7 hash)
    list(APPEND keyed "${hash}|${size}|${name}")
  endforeach()
  list(LENGTH keyed count)
  if(HX_UNITY_BYTES LESS_EQUAL 0 OR count LESS 2)
    set(${out} ${ARG_ONLY} PARENT_SCOPE)
    return()
  endif()
  # doubled while the mean stays above HX_UNITY_BYTES / sqrt(2)
  math(EXPR unit "(${HX_UNITY_BYTES} + 4095) / 4096")
  set(groups 1)
  while(groups LESS count)
    math(EXPR mean "${total} * 10000")
    math(EXPR floor "${groups} * 2 * ${unit} * 7071")
    if(mean LESS floor)
      break()
    endif()
    math(EXPR groups "${groups} * 2")
  endwhile()
  math(EXPR cap "(${total} * 5 + ${groups} * 4 - 1) / (${groups} * 4)")
  math(EXPR last "${groups} - 1")
  foreach(group RANGE ${last})
    set(load_${group} 0)
  endforeach()
  list(SORT keyed)
  foreach(entry ${keyed})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 hash)
    list(GET entry 1 size)
    list(GET entry 2 name)
    math(EXPR home "0x${hash} % ${groups}")
    set(chosen "")
    set(lightest ${home})
    foreach(step RANGE ${last})
      math(EXPR group "(${home} + ${step}) % ${groups}")
      math(EXPR after "${load_${group}} + ${size}")
      if(after LESS_EQUAL cap)
        set(chosen ${group})
        break()
      endif()
      if(load_${group} LESS load_${lightest})
        set(lightest ${group})
      endif()
    endforeach()
    if(chosen STREQUAL "")
      set(chosen ${lightest})
    endif()
    math(EXPR load_${chosen} "${load_${chosen}} + ${size}")
    set(group_of_${name} ${chosen})
  endforeach()
  set(result "")
  foreach(file ${ARG_ONLY})
    file(RELATIVE_PATH name ${base} ${file})
    if(name IN_LIST ARG_GROUP)
      set(group ${groups})
    elseif(DEFINED group_of_${name})
      set(group ${group_of_${name}})
    else()
      list(APPEND result ${file})
      continue()
    endif()
    list(APPEND members_${group} ${name})
    set_source_files_properties(${file} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  # the last group, number <groups>, is GROUP's
  foreach(group RANGE ${groups})
    if(NOT members_${group})
      continue()
    endif()
    list(SORT members_${group})
    set(content "// Written by HxTargets.cmake: sources of ${prefix} compiled together\n")
    foreach(name ${members_${group}})
      string(APPEND content "#include \"${name}\"\n")
    endforeach()
    set(unity ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_unity/${group}.cpp)
    file(GENERATE OUTPUT ${unity} CONTENT "${content}")
    list(APPEND result ${unity})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# hx_add_test_code(<target> <library> FILES <tests/ globs...> [DEPS <targets...>]):
# a static library <target> of test code that holds no tests (the explicit
# instantiations of templates over the tests' own types, test tooling that
# programs share), compiled once for the library's test program, its
# benchmarks, fuzz targets and tools and the tests of the libraries above,
# which link it; the library's test program leaves these files out.
# Called before hx_add_tests, in every preset.
function(hx_add_test_code target lib)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS" ${ARGN})
  set(paths "")
  foreach(pattern ${ARG_FILES})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${pattern})
    list(APPEND paths ${found})
  endforeach()
  add_library(${target} STATIC EXCLUDE_FROM_ALL ${paths})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PUBLIC ${lib} ${ARG_DEPS})
  if(HX_TESTS)
    # test code, compiled unoptimised like the test programs
    target_compile_options(${target} PRIVATE -O0)
  endif()
  set_property(GLOBAL APPEND PROPERTY HX_TEST_CODE_${lib} ${paths})
endfunction()

# The paths of the tests/ files NAMES, each checked to be one of SOURCES:
# in OUT whole, in OUT_REL relative to the source root.
function(_hx_named_test_files out out_rel lib option sources)
  set(paths "")
  set(rel_paths "")
  foreach(name ${ARGN})
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name})
    if(NOT path IN_LIST sources)
      message(FATAL_ERROR "hx_add_tests(${lib}): ${option} names ${name}, which is not a file of tests/")
    endif()
    list(APPEND paths ${path})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    list(APPEND rel_paths ${rel})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
  set(${out_rel} ${rel_paths} PARENT_SCOPE)
endfunction()

# hx_add_tests(<library> [DEPS <targets...>] [THREADED <tests/*.cpp names...>]
#              [WHOLE_PATH <names...>] [SEPARATE <names...>] [GROUP <names...>]):
# one test program of every tests/*.cpp and tests/<folder>/*.cpp (named by
# their path under tests/ in the lists), each test suite registered with
# CTest as <library>.<Suite>. THREADED names the files whose tests start
# threads (e.g. `THREADED ThreadPoolTest.cpp LayerTimerTest.cpp`); under
# ThreadSanitizer the program holds only those. WHOLE_PATH names the files of
# whole-path tests: each of their cases is a CTest test of its own,
# <library>.<Suite>.<Case>, labelled e2e. SEPARATE and GROUP: see
# _hx_unity_sources.
function(hx_add_tests lib)
  if(NOT HX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;THREADED;WHOLE_PATH;SEPARATE;GROUP" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  get_property(test_code GLOBAL PROPERTY HX_TEST_CODE_${lib})
  if(test_code)
    list(REMOVE_ITEM sources ${test_code})
  endif()
  _hx_named_test_files(threaded threaded_rel ${lib} THREADED "${sources}" ${ARG_THREADED})
  _hx_named_test_files(whole_path whole_path_rel ${lib} WHOLE_PATH "${sources}" ${ARG_WHOLE_PATH})
  set(built ${sources})
  if(HX_SANITIZE STREQUAL "tsan")
    # ThreadSanitizer sees only what runs in more than one thread
    set(built ${threaded})
  endif()
  if(NOT built)
    return()
  endif()
  _hx_test_support()
  _hx_unity_sources(compiled ${lib}_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests
    SEPARATE ${ARG_SEPARATE} GROUP ${ARG_GROUP} FILES ${sources} ONLY ${built})
  add_executable(${lib}_tests ${compiled} $<TARGET_OBJECTS:hx_test_main>)
  add_dependencies(hx_tests ${lib}_tests)
  # the test files stay in the target, where IDEs look for them
  target_sources(${lib}_tests PRIVATE ${built})
  target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_options(${lib}_tests PRIVATE $<TARGET_PROPERTY:hx_test_main,INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_DEPS} GTest::gmock GTest::gtest ${CMAKE_DL_LIBS})
  target_precompile_headers(${lib}_tests REUSE_FROM hx_test_main)
  # the main notes thread starts, so the program exports its pthread_create
  target_link_options(${lib}_tests PRIVATE -Wl,--export-dynamic-symbol=pthread_create)
  _hx_no_pie(${lib}_tests)
  # Relative to the folder the test runs in, so no absolute path reaches the
  # compiler's command line and the compiler cache serves every clone.
  file(RELATIVE_PATH data_dir ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
  target_compile_definitions(${lib}_tests PRIVATE HX_TEST_DATA_DIR="${data_dir}")

  # The suites are listed once the program is linked; CTest reads the list.
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${lib}_tests_suites.cmake)
  # A syntax-only build has no program to ask.
  if(NOT HX_SYNTAX_ONLY)
    add_custom_command(TARGET ${lib}_tests POST_BUILD
      COMMAND ${CMAKE_COMMAND}
        -D PROGRAM=$<TARGET_FILE:${lib}_tests>
        -D PREFIX=${lib}
        -D LABELS=${lib}
        "-D THREADED=${threaded_rel}"
        "-D WHOLE_PATH=${whole_path_rel}"
        -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
        -D OUTPUT=${list_file}
        -P ${HX_CMAKE_DIR}/HxListSuites.cmake
      BYPRODUCTS ${list_file}
      VERBATIM)
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${lib}_tests_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS \"${list_file}\")
  include(\"${list_file}\")
else()
  add_test(${lib}_tests_NOT_BUILT ${lib}_tests_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# hx_add_bench(<library> [DEPS <targets...>]): one Google Benchmark program
# for each bench/*.cpp.
function(hx_add_bench lib)
  if(NOT HX_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE ${lib} ${ARG_DEPS} benchmark::benchmark)
    # The base library's test helpers free of GoogleTest (ByteVector.h).
    target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/manager/tests)
  endforeach()
endfunction()

# hx_add_fuzz(<library> [DEPS <targets...>]): every fuzz/<Name>.cpp defines
# LLVMFuzzerTestOneInput. The targets of a library are compiled once, into
# the library <library>_fuzz_entries, each entry point renamed
# hx_fuzz_<Name> so that one program can hold them all. The test build links
# them into one replay program, <library>_fuzz_replay <Name> <files or
# folders>, and runs each over fuzz/corpus/<Name>/ as CTest test
# fuzz_replay.<Name>. With clang a libFuzzer program <Name>_fuzz is linked
# for each: in the fuzz preset (HX_FUZZ, every library instrumented for
# coverage) as part of the build, in the debug build only on request, by
# target hx_fuzz_targets, which shows that each one links with libFuzzer.
function(hx_add_fuzz lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  # A target that reads its input through libFuzzer's FuzzedDataProvider
  # builds only with a compiler that ships the header (clang); the others'
  # corpora are replayed all the same.
  if(NOT DEFINED HX_HAVE_FUZZED_DATA_PROVIDER)
    include(CheckIncludeFileCXX)
    check_include_file_cxx(fuzzer/FuzzedDataProvider.h HX_HAVE_FUZZED_DATA_PROVIDER)
  endif()
  if(NOT HX_HAVE_FUZZED_DATA_PROVIDER)
    foreach(src ${sources})
      file(STRINGS ${src} uses REGEX "#include <fuzzer/FuzzedDataProvider.h>")
      if(uses)
        list(REMOVE_ITEM sources ${src})
        get_filename_component(stem ${src} NAME_WE)
        message(STATUS "fuzz target ${stem} left out: the compiler has no fuzzer/FuzzedDataProvider.h")
      endif()
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  set(replay OFF)
  if(HX_TESTS AND NOT HX_FUZZ AND NOT HX_SANITIZE STREQUAL "tsan")
    # the corpora are replayed single-threaded, under AddressSanitizer
    set(replay ON)
  endif()
  # libFuzzer programs beside the replay only under a sanitizer, whose
  # runtime also serves the coverage hooks of the instrumented entries; a
  # plain build replays the corpora uninstrumented
  set(fuzzers OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (HX_FUZZ OR (replay AND NOT HX_SANITIZE STREQUAL "")))
    set(fuzzers ON)
  endif()
  if(NOT replay AND NOT fuzzers)
    return()
  endif()

  add_library(${lib}_fuzz_entries STATIC ${sources})
  target_include_directories(${lib}_fuzz_entries PRIVATE ${PROJECT_SOURCE_DIR}/manager/tests)
  if(NOT HX_FUZZ)
    # test code, compiled unoptimised like the test programs
    target_compile_options(${lib}_fuzz_entries PRIVATE -O0)
    if(fuzzers)
      # the fuzz preset instruments everything; here the targets' own code
      target_compile_options(${lib}_fuzz_entries PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
  target_link_libraries(${lib}_fuzz_entries PUBLIC ${lib} ${ARG_DEPS})
  _hx_precompile(done ${lib}_fuzz_entries "${sources}" ${sources})

  set(declarations "")
  set(entries "")
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=hx_fuzz_${stem})
    set(declaration "extern \"C\" int hx_fuzz_${stem}(const uint8_t* data, size_t size);\n")
    string(APPEND declarations "${declaration}")
    string(APPEND entries "    {\"${stem}\", &hx_fuzz_${stem}},\n")
    if(NOT fuzzers)
      continue()
    endif()
    set(entry ${CMAKE_CURRENT_BINARY_DIR}/${lib}_fuzz_entries/${stem}.cpp)
    file(GENERATE OUTPUT ${entry} CONTENT
"// libFuzzer's entry point for fuzz target ${stem}, written by hx_add_fuzz.
#include <cstddef>
#include <cstdint>

${declaration}
extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return hx_fuzz_${stem}(data, size);
}
")
    if(HX_FUZZ)
      add_executable(${stem}_fuzz ${entry})
    else()
      add_executable(${stem}_fuzz EXCLUDE_FROM_ALL ${entry})
      if(NOT TARGET hx_fuzz_targets)
        add_custom_target(hx_fuzz_targets)
      endif()
      add_dependencies(hx_fuzz_targets ${stem}_fuzz)
    endif()
    target_compile_options(${stem}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(${stem}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${stem}_fuzz PRIVATE ${lib}_fuzz_entries)
  endforeach()
  if(NOT replay)
    return()
  endif()

  set(table ${CMAKE_CURRENT_BINARY_DIR}/${lib}_fuzz_targets.cpp)
  file(GENERATE OUTPUT ${table} CONTENT
"// The fuzz targets of ${lib}, written by hx_add_fuzz.
#include <cstddef>
#include <cstdint>

#include \"FuzzReplay.h\"

${declarations}
const hx::fuzz::Target hx::fuzz::kTargets[] = {
${entries}    {nullptr, nullptr},
};
")
  if(NOT TARGET hx_fuzz_replay_main)
    # one main for every library's replay program
    add_library(hx_fuzz_replay_main OBJECT ${HX_CMAKE_DIR}/FuzzReplayMain.cpp)
    target_include_directories(hx_fuzz_replay_main PRIVATE ${HX_CMAKE_DIR})
    target_compile_options(hx_fuzz_replay_main PRIVATE -O0)
  endif()
  add_executable(${lib}_fuzz_replay ${table} $<TARGET_OBJECTS:hx_fuzz_replay_main>)
  target_include_directories(${lib}_fuzz_replay PRIVATE ${HX_CMAKE_DIR})
  target_compile_options(${lib}_fuzz_replay PRIVATE -O0)
  _hx_no_pie(${lib}_fuzz_replay)
  target_link_libraries(${lib}_fuzz_replay PRIVATE ${lib}_fuzz_entries)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    add_test(NAME fuzz_replay.${stem}
      COMMAND ${lib}_fuzz_replay ${stem} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
    set_tests_properties(fuzz_replay.${stem} PROPERTIES LABELS "fuzz;${lib}" TIMEOUT 300)
  endforeach()
endfunction()
