# Installs the build into a scratch prefix and builds a C consumer against it
# twice: through find_package(quaverly) and through quaverly.pc.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(consumer "${WORK_DIR}/consumer")
file(MAKE_DIRECTORY "${consumer}")
file(COPY "${SOURCE_DIR}/tests/abi/header_consumer.c" DESTINATION "${consumer}")
file(WRITE "${consumer}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(quaverly REQUIRED)
add_executable(consumer header_consumer.c)
target_link_libraries(consumer PRIVATE quaverly::quaverly)
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S "${consumer}" -B "${consumer}/build"
                        -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${consumer}/build"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package consumer failed:\n${out}")
endif()
execute_process(COMMAND "${consumer}/build/consumer" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package consumer did not run")
endif()

find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_file "${prefix}/*/quaverly.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs quaverly
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know quaverly")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND cc -std=c99 -o "${consumer}/pc_consumer" "${consumer}/header_consumer.c" ${flags}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config consumer failed to build:\n${out}")
endif()
file(GLOB_RECURSE libs "${prefix}/*/libquaverly.so")
get_filename_component(lib_dir "${libs}" DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${lib_dir}")
execute_process(COMMAND "${consumer}/pc_consumer" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config consumer did not run")
endif()
