# Checks of the library as hosts see it: its dynamic symbols, the public
# header in C99 and C++, a C consumer built against the installed tree and
# one that builds Quaverly as its subproject.
get_target_property(library_type quaverly TYPE)
if(library_type STREQUAL "SHARED_LIBRARY" AND NOT WIN32)
  add_test(NAME abi.exported_symbols
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:quaverly> -DNM=${CMAKE_NM}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)
endif()

add_executable(abi_header_c abi/header_consumer.c)
target_link_libraries(abi_header_c PRIVATE quaverly)
set_target_properties(abi_header_c PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(abi_header_c PRIVATE -Wall -Wextra -pedantic -Werror)
add_test(NAME abi.c99_consumer COMMAND abi_header_c)

add_test(NAME abi.installed_package
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed -DGENERATOR=${CMAKE_GENERATOR}
          -DC_COMPILER=${CMAKE_C_COMPILER} "-DC_FLAGS=${CMAKE_C_FLAGS}"
          "-DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}" -DLIBRARY_TYPE=${library_type}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_install.cmake)

add_test(NAME abi.subproject
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/subproject -DGENERATOR=${CMAKE_GENERATOR}
          -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          "-DC_FLAGS=${CMAKE_C_FLAGS}" "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
          "-DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_subproject.cmake)
