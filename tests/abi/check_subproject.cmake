# Builds and runs a C consumer that adds Quaverly with add_subdirectory, as a
# project vendoring it would: once as it comes, which gives a static library,
# and once with BUILD_SHARED_LIBS on. The subproject leaves the consumer's
# build type alone and builds no tests or benchmarks, so it must never look up
# GoogleTest or Google Benchmark: both point at package files that stop the
# configuration if they are ever read.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(consumer "${WORK_DIR}/consumer")
set(poison "${WORK_DIR}/poison")
file(MAKE_DIRECTORY "${consumer}" "${poison}")
foreach(package GTest benchmark)
  file(WRITE "${poison}/${package}Config.cmake"
       "message(FATAL_ERROR \"a subproject looked up ${package}\")\n")
endforeach()

file(COPY "${SOURCE_DIR}/tests/abi/header_consumer.c" DESTINATION "${consumer}")
file(WRITE "${consumer}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(consumer C)
add_subdirectory("${QUAVERLY_SOURCE_DIR}" quaverly)
if(TARGET quaverly_test_support OR TARGET quaverly_bench_support)
  message(FATAL_ERROR "the subproject defines test or benchmark targets")
endif()
if(CMAKE_BUILD_TYPE)
  message(FATAL_ERROR "the subproject set the build type to ${CMAKE_BUILD_TYPE}")
endif()
get_target_property(type quaverly TYPE)
if(NOT type STREQUAL EXPECTED_TYPE)
  message(FATAL_ERROR "the library is a ${type}, expected a ${EXPECTED_TYPE}")
endif()
add_executable(consumer header_consumer.c)
target_link_libraries(consumer PRIVATE quaverly::quaverly)
]=])

set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
foreach(case "STATIC_LIBRARY|" "SHARED_LIBRARY|-DBUILD_SHARED_LIBS=ON")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 type)
  list(GET case 1 option)
  set(build "${consumer}/build-${type}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${consumer}" -B "${build}" -G "${GENERATOR}"
                          "-DQUAVERLY_SOURCE_DIR=${SOURCE_DIR}" "-DEXPECTED_TYPE=${type}" ${option}
                          "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
                          "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                          "-DGTest_DIR=${poison}" "-Dbenchmark_DIR=${poison}" ${toolchain}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${type} subproject consumer does not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target consumer
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${type} subproject consumer does not build:\n${out}")
  endif()
  execute_process(COMMAND "${build}/consumer" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${type} subproject consumer did not run")
  endif()
endforeach()
