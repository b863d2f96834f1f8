# Helpers shared by every area.

# Flags for our own code (never for dependencies).
add_library(selvane_flags INTERFACE)
target_compile_options(selvane_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter -ffp-contract=off)
target_include_directories(selvane_flags INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(selvane_flags INTERFACE
  SELVANE_VERSION="${PROJECT_VERSION}"
  SELVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
if(SELVANE_SANITIZE)
  target_compile_options(selvane_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    # Unoptimised: instrumented template-heavy code compiles three times faster.
    -O0)
  target_link_options(selvane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(SELVANE_TEST_BUILD)
  target_compile_definitions(selvane_flags INTERFACE SELVANE_TEST_BUILD=1)
endif()
if(SELVANE_WERROR)
  target_compile_options(selvane_flags INTERFACE -Werror)
endif()

# selvane_area(NAME <area> [DEPS targets...]): a static library from the
# .cpp files of the calling folder and its subfolders listed in SUBDIRS.
function(selvane_area)
  cmake_parse_arguments(A "" "NAME" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_s ${A_SUBDIRS})
    file(GLOB _more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_s}/*.cpp)
    list(APPEND _src ${_more})
  endforeach()
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  add_library(selvane_${A_NAME} STATIC ${_src})
  target_link_libraries(selvane_${A_NAME} PUBLIC selvane_flags ${A_DEPS})
endfunction()

# selvane_test(NAME <name> DEPS targets... [LABELS labels...]): one GoogleTest
# executable from the *_test.cpp files of the calling folder.
function(selvane_test)
  cmake_parse_arguments(A "" "NAME" "DEPS;LABELS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(_src ${A_SOURCES})
  else()
    file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(test_${A_NAME} ${_src})
  target_link_libraries(test_${A_NAME} PRIVATE selvane_flags ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${A_NAME} PRIVATE
    SELVANE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    SELVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  gtest_discover_tests(test_${A_NAME} PROPERTIES LABELS "${A_LABELS}" DISCOVERY_TIMEOUT 60)
  if("unit" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY SELVANE_UNIT_TESTS test_${A_NAME})
  endif()
endfunction()
