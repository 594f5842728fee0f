# Helpers that give every library the same shape: sources under src/,
# tests under tests/, benchmarks under bench/ and fuzz targets under fuzz/.

set(HX_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/FuzzReplayMain.cpp)

# hx_add_library(<name> DEPS <targets...>)
function(hx_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# hx_add_tests(<library> [DEPS <targets...>]): one test program of every
# tests/*.cpp, each test case registered with CTest.
function(hx_add_tests lib)
  if(NOT HX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_tests ${sources})
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${lib}_tests PRIVATE
    HX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${lib}_tests
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${lib}" TIMEOUT 300)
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
  endforeach()
endfunction()

# hx_add_fuzz(<library> [DEPS <targets...>]): every fuzz/<Name>.cpp defines
# LLVMFuzzerTestOneInput. The normal build links it with a replay main and
# runs it over fuzz/corpus/<Name>/; with HX_FUZZ a libFuzzer binary is built.
function(hx_add_fuzz lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
    if(HX_FUZZ)
      add_executable(${stem}_fuzz ${src})
      target_compile_options(${stem}_fuzz PRIVATE -fsanitize=fuzzer)
      target_link_options(${stem}_fuzz PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${stem}_fuzz PRIVATE ${lib} ${ARG_DEPS})
    elseif(HX_TESTS)
      add_executable(${stem}_replay ${src} ${HX_FUZZ_REPLAY_MAIN})
      target_link_libraries(${stem}_replay PRIVATE ${lib} ${ARG_DEPS})
      add_test(NAME fuzz_replay.${stem} COMMAND ${stem}_replay ${corpus})
      set_tests_properties(fuzz_replay.${stem} PROPERTIES LABELS "fuzz;${lib}" TIMEOUT 300)
    endif()
  endforeach()
endfunction()
