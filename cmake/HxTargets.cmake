# Helpers that give every library the same shape: sources under src/,
# tests under tests/, benchmarks under bench/ and fuzz targets under fuzz/.
#
# How a library is built and tested (what its authors must know):
# - Sources are compiled in groups, several files in one unit (see
#   _hx_unity_sources), the library's and the tests' alike. So names at file
#   scope (static functions and variables, anonymous namespaces, file-local
#   macros and using-directives) must not clash across the files of a
#   library's src/ or tests/, and a class name is defined once per program.
#   Files that cannot follow this go under SEPARATE (each compiled alone) or
#   GROUP (compiled together, apart from the rest) in hx_add_library or
#   hx_add_tests.
# - A test file whose tests start a thread, or call code that does, is listed
#   under THREADED in the library's hx_add_tests call, one name per file, e.g.
#   `hx_add_tests(mylib THREADED QueueTest.cpp)`. Only those files are built
#   and run under ThreadSanitizer (the tsan preset); their suites carry the
#   label `threads`. A suite of an unlisted file that starts a thread fails
#   the test run, naming the test and the file.
# - Each test suite runs in a process of its own, CTest test <lib>.<Suite>,
#   labelled <lib>; its output names each failing test. A suite must not
#   depend on another suite having run before it.
# - Precompiled headers: a library's fuzz targets (compiled once, for the
#   replay program and the libFuzzer programs alike) and, with clang, a
#   library compiled unoptimised (the debug, tsan and fuzz presets) precompile the
#   headers that a fifth of their files use when they compile in at least
#   HX_PCH_MIN_UNITS (4) units: the standard and outside headers they
#   include and the libraries' own headers they reach (see
#   _hx_common_headers). Every test program shares precompiled GoogleTest
#   and GoogleMock. So every header under src/ must compile first in a
#   file, before any other (include what you use, no macros expected from
#   the includer).
# - A class template that test files instantiate over the tests' own types
#   (the window tree's layers over a test store) costs its code generation
#   in every compile group that uses it. Where several test files share
#   such types, their header declares the instances extern and a file given
#   to hx_add_test_code instantiates them once, in a library of test code
#   (service_layer's tests/applicationsharing/StoreInstances.h); a store
#   added to such a header joins the header's list. The library's own
#   stores are instantiated in the library the same way: a file that uses
#   their classes includes applicationsharing/WindowTypeStoreInstances.h,
#   and a store added to WindowTypeStores.h joins its lists there.
# - Test code is compiled unoptimised, and so are the libraries in the
#   debug and tsan builds, but for the files of vector intrinsics (below).
# - Two compilers build the tree: clang the debug, tsan and fuzz presets,
#   GCC the release preset (libraries and benchmarks) unless told
#   otherwise. Code builds without warnings under both; CI shows clang's
#   only, so a change of library code is built once with the release
#   preset too. clang also warns on a
#   variable assigned or moved to itself (a test of self-assignment goes
#   through a reference) and on typeid of an expression with side effects
#   (typeid of a named reference); `T(x)(...)` is a declaration to clang,
#   write `T{x}(...)`. The two evaluate a call's arguments in opposite
#   orders: a test draws each random number in a statement of its own and
#   performs the calls it checks before it reads their results.
# - HX_TEST_DATA_DIR is the library's tests/data, relative to the folder
#   CTest runs the test in (the test program's build folder).
#
# What keeps scripts/test.sh inside its budget on two cores with an empty
# compiler cache as libraries are added (README, "Running tests", gives the
# figures; each library that lands gives its own):
# - Compile groups hold about HX_UNITY_BYTES (96 KiB) of source, placed by
#   size, so no group takes over twice the median. Every group repeats the
#   work of the headers it uses, so groups are not made smaller: 16 groups
#   of 40 KiB took 40% longer in all than 8 of 80 KiB, 4 of 160 KiB no less.
#   A source file over about 100 KiB is split. A small file that costs a
#   group's time (heavy templates: serialization's stack builds generate
#   every layer of each chain, 45 s for 1 KiB) is split into parts of about
#   a median group's time or less, each compiled alone (SEPARATE).
# - Where the time goes (cold, two cores, under ASan and UBSan): the test
#   groups take 60% of the debug build, the libraries 20-25%, the replay
#   programs 8-12%. With GCC a group's time is 70-80% code generation and
#   only 10-15% parsing headers, so precompiled headers gain nothing
#   measurable for its 96 KiB groups, and they halve the small files of a
#   replay program (2.4 s to 1.2 s, 6.0 s to 3.2 s). Compiled unoptimised,
#   a library group takes 38% less (37 s to 23 s), and the suites' own time
#   grows by about a third. clang compiles the same groups in about half
#   GCC's time (a test group 18 s against 34 s, a library group
#   unoptimised 13.5 s against 23 s), where parsing is a third of the time
#   and precompiled headers take 10-20% off: so the debug preset is built
#   with clang, which took its cold build from 1672 s to 613 and 622 s and
#   its tests from 359 s to 177 s (runs under about the same load). The
#   tsan preset is built with clang too: cold at -j4 its build took 202 s
#   against GCC's 295 s (compile time: test groups 371 s against 688 s,
#   library groups at -O1 379 s against 441 s), and every threaded suite
#   passed three runs out of three under clang's ThreadSanitizer.
#   Precompiled headers of their own for clang's test programs (the headers
#   a fifth of their files use: GoogleTest, the stack and signal headers)
#   gained nothing, 768 s of compile time for the two largest test programs
#   against 742 s with GoogleTest's alone: more than half of a test group's
#   time is code generation (-ftime-trace: 23.5 of 43 s for a
#   service_layer test group), so they share GoogleTest's only. Linking
#   with lld is a few seconds in all. The slowest groups are test groups:
#   service_layer's cost about 2.5 times as much per byte as the others,
#   as its test files instantiate the window manager's layered templates.
#   Over half of a group's emitted code was those layers over the tests'
#   stores (-ftime-trace: 29 of 55 s in the backend); with the stores'
#   classes instantiated once (StoreInstances.h) that group's code went
#   from 12.0 to 7.7 MB, and cold on two cores service_layer's test groups
#   from 538 s to 402 s of compile time (plus 81 s for the instances, eight
#   files compiled alone), its fuzz targets from 98 s to 67 s, its tsan
#   test groups from 312 s to 193 s (plus the instances), the debug build
#   from 920 s to 846 s.
#   The library's own stores went the same way (WindowTypeStoreInstances.h,
#   instantiated beside their factories): compiled side by side without the
#   cache, the 17 units that use or instantiate them took 413 s against
#   443 s (the fuzz target WindowManagerCalls 15 s to 4 s, the application's
#   test groups 127 s to 120 s, the library's three groups that instantiate
#   them 58 s to 59 s). The groups stay under twice the median (cold on two
#   cores: service_layer's tests 26.5 s median, 40.7 s the slowest; the
#   application's 31 s and 44 s; the library's 12 s and 23 s).
# - Heavy standard templates stay out of the test groups: a unit that uses
#   std::regex compiles 3.6 s longer under ASan and UBSan (2.5 s under TSan)
#   and emits 4.6 MB more code, whatever the number of patterns, so tests
#   match text through manager/tests/TextPattern.h, compiled once (the 13
#   debug test groups that used it took 222 s of compile time, 183 s after;
#   the tsan groups 84 s, 62 s). Test tooling that several programs use (the
#   conference server, the test client's protocol, the state observer) is
#   test code compiled once (hx_add_test_code), not again in a test program.
# - The sanitizer builds carry line tables only (-g1), which keep file and
#   line in every backtrace. A library's fuzz targets are compiled once
#   (hx_add_fuzz): in the debug build, for the replay program, which
#   replays every seed corpus, and for a libFuzzer program per target,
#   which scripts/test.sh links from them and the debug build's libraries
#   (target hx_fuzz_targets: 42 s cold on two cores, where building the
#   fuzz preset took 307 s). The fuzz preset, for fuzzing runs, builds the
#   libraries instrumented for coverage and the fuzz targets, nothing else
#   (no tests, benchmarks or replay programs), unoptimised and without
#   debug information; CI does not build it.
# - The tsan preset builds the libraries and only the THREADED test files,
#   grouped as in the debug build; scripts/test.sh builds its target
#   hx_tests, the test programs and what they run (a tool or demo that no
#   test starts stays out: a test program that runs one names it with
#   add_dependencies). Its libraries are compiled unoptimised:
#   ThreadSanitizer instruments every access either way, and at -O1 they
#   took over twice the compile time (cold on two cores 454 s of the
#   build's 1113 s of compile time; unoptimised 200 s of 792 s), where the
#   threaded suites take about a fifth longer unoptimised (438 against
#   524 s of test time, both run side by side): the build went from 554 s
#   to 392 s, its tests from 207 s to 237 s. A long single-threaded loop in a THREADED
#   file costs about twenty times its debug time there: keep such checks
#   cheap per step (contiguous models, bulk compares) or in a file of its own.
# - Tests wait on injected clocks and bounded conditions, not on sleeps or
#   the library's own time-outs (a test in which one must expire sets it
#   short, as the detection probe's wait), so the test phases stay a small
#   part of the whole. Outside programs whose orderly end is slow are
#   killed (squid takes 2 s to shut down). A browser starts once per suite
#   (the recording player's tests once per test, as each records its own
#   movie), not once per picture or page: the player, page and DOM scripts
#   of service_layer's tests/data/flash_oracle take several movies, page
#   openings or pages and open each in one browser; a screenshot waits for
#   the movie's own report and ten animation frames, never a fixed time; a
#   page that must not load something is checked by the requests it makes,
#   not by waiting out a time-out (the six browser suites, side by side on
#   two cores: 115 s to 65 s under ASan, 81 s to 32 s under TSan). Test
#   models of many small values use bytes, not vector<bool>: unoptimised
#   under ASan an element costs 420 ns against 25 ns (BitArrayTest 7.5 s to
#   1.8 s). Where a library's hot loop is vector intrinsics, which
#   unoptimised stay calls with every lane on the stack, its file is
#   compiled optimised in the sanitizer builds too (TileEnergies.cpp: the
#   capture loop's suite 27 s to 17 s under ASan). scripts/test.sh puts the system's
#   programs first on PATH: the tests call the Debian tools that setup.sh
#   installs, and a version manager's shim before them (pyenv's python3
#   takes 0.2 s to start) cost the file-confinement suite 18 of its 21 s.
# - Each library that lands gives its cold two-core figure (per phase, with
#   the load average beside it). Today's tree, 10.0 MiB of sources, tests
#   and fuzz targets, took 31.5 minutes at 3de1cc4 (load
#   average 5.6 to 33.7 on 15 cores, median 12.5): configure 7 s, debug
#   build 875 s, its tests 313 s, fuzz targets 47 s, tsan build 392 s, its
#   tests 237 s; main before it (15e6099, load 6.6 to 29.8, median 14.6)
#   took 34.4 minutes: 6 s, 850 s, 379 s, 56 s, 554 s, 207 s. The debug
#   phases moved with the load (the unchanged libraries' compile time grew
#   by 18% between the two runs), the tsan build's fell by 162 s.
#   The whole system is in the tree (every subsystem, the conference
#   server, the test client and both end-to-end suites, 10.6 MiB): at
#   274e4f2, cold on two cores (load average 1.4 to 6.1, median 2.1), 25.8
#   minutes: configure 7 + 4 s, debug build 619 s, its tests 282 s (the
#   suites' times summed 557 s), fuzz targets 41 s, tsan build 377 s, its
#   tests 208 s (summed 389 s). Before it, at 04ff72f (load median 4.2),
#   30.9 minutes: 10, 793, 338 (summed 667), 47, 410, 245 (summed 464); of
#   the build's fall some 30 s are the cuts (std::regex and the test tooling
#   compiled once), the rest the quieter machine. The tree as it stood when
#   this budget was set (1250e3d, 5.6 MiB, then 27.5 minutes), given
#   today's build files on a branch of its own (and two test files mended
#   for clang; three suites that fail under clang left out), took 11.2
#   minutes (load median 3.5): 3 + 2 s, 297 s, 125 s, 18 s, 134 s, 90 s.
#   Building costs about 257 s of compile time per MiB for the four lower
#   libraries and 281 s for the three upper ones (half that on two cores),
#   tests 3.0 s (ASan) and 2.0 s (TSan) per thousand test lines below
#   and 6.7 s and 5.4 s above, where the browser and end-to-end suites run,
#   so a library that lands can be priced before it does. Where the time
#   is now: the debug build, 60% of it test groups (the clang frontend a
#   third, code generation under ASan and UBSan the rest, spread evenly
#   over groups of 10 to 38 s); the slowest suites are the recording
#   player's (41 s ASan, 26 s TSan, a browser run and a recording per
#   test), the two-client session (34 s, 28 s), the capture loop's ten
#   simulated seconds (20 s, 19 s) and WindowNodeTest's 32769 children
#   (13 s: about 850 thousand replicated objects registered and removed).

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
# files come. A file goes to the group its name hashes to unless that group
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
    string(MD5 hash ${name})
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

# hx_add_tests(<library> [DEPS <targets...>] [THREADED <tests/*.cpp names...>]
#              [SEPARATE <names...>] [GROUP <names...>]):
# one test program of every tests/*.cpp and tests/<folder>/*.cpp (named by
# their path under tests/ in the lists), each test suite registered with
# CTest as <library>.<Suite>. THREADED names the files whose tests start
# threads (e.g. `THREADED ThreadPoolTest.cpp LayerTimerTest.cpp`); under
# ThreadSanitizer the program holds only those. SEPARATE and GROUP: see
# _hx_unity_sources.
function(hx_add_tests lib)
  if(NOT HX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;THREADED;SEPARATE;GROUP" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  get_property(test_code GLOBAL PROPERTY HX_TEST_CODE_${lib})
  if(test_code)
    list(REMOVE_ITEM sources ${test_code})
  endif()
  set(threaded "")
  foreach(name ${ARG_THREADED})
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name})
    if(NOT path IN_LIST sources)
      message(FATAL_ERROR "hx_add_tests(${lib}): THREADED names ${name}, which is not a file of tests/")
    endif()
    list(APPEND threaded ${path})
  endforeach()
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
  set(threaded_rel "")
  foreach(path ${threaded})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    list(APPEND threaded_rel ${rel})
  endforeach()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${lib}_tests_suites.cmake)
  add_custom_command(TARGET ${lib}_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D PROGRAM=$<TARGET_FILE:${lib}_tests>
      -D PREFIX=${lib}
      -D LABELS=${lib}
      "-D THREADED=${threaded_rel}"
      -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D OUTPUT=${list_file}
      -P ${HX_CMAKE_DIR}/HxListSuites.cmake
    BYPRODUCTS ${list_file}
    VERBATIM)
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
