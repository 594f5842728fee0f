# Lists the test suites of a linked test program and writes the CTest file
# that runs each suite in a process of its own.
#   PROGRAM            the test program
#   PREFIX             the CTest name is <PREFIX>.<Suite>
#   LABELS             labels of every suite
#   THREADED           source files, relative to the source root, whose suites
#                      are labelled `threads` and may start threads
#   WHOLE_PATH         source files, relative to the source root, of whole-path
#                      tests: each of their cases runs in a process of its own,
#                      with a time-out of its own, as <PREFIX>.<Suite>.<Case>,
#                      labelled `e2e`, one such case of the program at a time
#   WORKING_DIRECTORY  where the suites run
#   OUTPUT             the CTest file to write
cmake_minimum_required(VERSION 3.25)

set(json_file ${OUTPUT}.json)
execute_process(
  COMMAND ${PROGRAM} --gtest_list_tests --gtest_output=json:${json_file}
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 120)
if(NOT result EQUAL 0 OR NOT EXISTS ${json_file})
  message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${result}):\n${output}")
endif()
file(READ ${json_file} json)
file(REMOVE ${json_file})

# One CTest test running the cases FILTER selects.
macro(_hx_add_suite_test name filter cost extra)
  string(APPEND script
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] --gtest_brief=1)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS \"${labels}\" TIMEOUT 300"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] ENVIRONMENT HX_TEST_THREADS=${allowed}"
    # a suite whose tests were all skipped shows as not run, not as
    # passed; the main prints the marker only then
    " SKIP_REGULAR_EXPRESSION [==[HX_EVERY_TEST_SKIPPED]==]"
    # larger suites start first, until CTest has timed them once
    " COST ${cost}${extra})\n")
endmacro()

string(JSON suite_count LENGTH "${json}" testsuites)
set(script "# Written by HxListSuites.cmake from the tests of ${PROGRAM}\n")
set(count 0)
if(suite_count GREATER 0)
  math(EXPR last "${suite_count} - 1")
  foreach(i RANGE ${last})
    string(JSON suite GET "${json}" testsuites ${i} name)
    string(JSON cases GET "${json}" testsuites ${i} testsuite)
    string(JSON case_count LENGTH "${cases}")
    math(EXPR case_last "${case_count} - 1")
    set(threads OFF)
    set(whole_path OFF)
    foreach(j RANGE ${case_last})
      string(JSON file GET "${cases}" ${j} file)
      if(file IN_LIST THREADED)
        set(threads ON)
      endif()
      if(file IN_LIST WHOLE_PATH)
        set(whole_path ON)
      endif()
    endforeach()
    set(labels ${LABELS})
    if(threads)
      list(APPEND labels threads)
      set(allowed 1)
    else()
      set(allowed 0)
    endif()
    if(whole_path)
      # A whole session takes minutes on a loaded machine: a suite of them
      # in one process would share one time-out. Each starts a server, its
      # clients and X servers, so they still run one after another.
      list(APPEND labels e2e)
      foreach(j RANGE ${case_last})
        string(JSON case GET "${cases}" ${j} name)
        _hx_add_suite_test("${PREFIX}.${suite}.${case}" "${suite}.${case}" ${case_count} " RESOURCE_LOCK hx_whole_path_${PREFIX}")
      endforeach()
    else()
      _hx_add_suite_test("${PREFIX}.${suite}" "${suite}.*" ${case_count} "")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} has no tests")
endif()
file(WRITE ${OUTPUT} "${script}")
