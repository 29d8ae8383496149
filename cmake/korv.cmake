# Shared build helpers. Every target of our own goes through these so that
# warnings, visibility and test labels stay the same everywhere.

set(KORV_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# Adds every immediate child folder of the current source folder that has a
# CMakeLists.txt, in name order.
function(korv_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(korv_warnings target)
  target_compile_options(${target} PRIVATE ${KORV_WARNINGS})
endfunction()

# korv_platform_library(NAME SOURCES... [LIBS ...])
# A platform area: a shared library with default visibility whose headers
# live in platform/include.
function(korv_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
  target_link_libraries(${name} PUBLIC Threads::Threads ${A_LIBS})
  korv_warnings(${name})
endfunction()

# korv_deliverable_library(TARGET FILE_NAME SOURCES... [LIBS ...])
# A library of the package: an ELF shared object carrying its Windows file
# name (ZUD1K.DLL), hidden visibility so only the documented entry points
# (marked with KORV_EXPORT) leave it.
function(korv_deliverable_library target file_name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${file_name}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  korv_warnings(${target})
endfunction()

# korv_deliverable_program(TARGET FILE_NAME SOURCES... [LIBS ...])
function(korv_deliverable_program target file_name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file_name} SUFFIX "")
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  korv_warnings(${target})
endfunction()

# korv_test(NAME SOURCES... [LIBS ...] [LABEL unit|integration|slow] [TIMEOUT s])
# A GoogleTest program; each test case becomes a CTest test with the label.
function(korv_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${A_LIBS})
  korv_warnings(${name})
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# korv_benchmark(NAME SOURCES... [LIBS ...])
function(korv_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${A_LIBS})
  korv_warnings(${name})
endfunction()
