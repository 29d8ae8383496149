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

# The program that owns the test programs' precompiled header (KORV_TEST_PCH).
# An executable, so that its header is compiled as position-independent
# executable code like every test program's sources.
function(korv_test_pch_owner)
  if(NOT KORV_TEST_PCH)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "KORV_TEST_PCH: only for GCC (clang wants the same definitions in every program)")
  endif()
  add_executable(korv_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cpp)
  target_link_libraries(korv_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(korv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  korv_warnings(korv_test_pch)
endfunction()

# korv_test(NAME SOURCES... [LIBS ...] [LABEL unit|integration] [TIMEOUT s])
# A GoogleTest program; each test case becomes a CTest test with the label.
function(korv_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # A build whose every process runs several times slower (ThreadSanitizer)
  # stretches the time-outs, which only stop a test that hangs.
  if(KORV_TEST_TIMEOUT_FACTOR)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${KORV_TEST_TIMEOUT_FACTOR}")
  endif()
  add_executable(${name} ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KORV_TEST_PROGRAMS_${A_LABEL} ${name})
  # A test program owns the machines it makes: it enters them through the door.
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main korv_door ${A_LIBS})
  korv_warnings(${name})
  if(KORV_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM korv_test_pch)
  endif()
  # Suites named *PeerRole are what a test starts its own program as (a
  # second process); they are not tests by themselves.
  gtest_discover_tests(${name}
    TEST_FILTER "-*PeerRole.*"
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
  target_link_libraries(${name} PRIVATE benchmark::benchmark korv_door ${A_LIBS})
  korv_warnings(${name})
endfunction()

# korv_add_resources(TARGET script.rc [INCLUDE dir...] [DEPENDS file-or-target...])
# Compiles a .rc script with our resource compiler (platform/rc) and links the
# blob into the target's .korv_rsrc section, where FindResourceW and
# GetFileVersionInfoW find it. Scripts may #include headers beside them; the
# style and version constants of platform/include are always known. INCLUDE
# adds folders searched for headers and resource files (pictures made at
# build time), DEPENDS what must be made first. One script per target.
function(korv_add_resources target rc_file)
  cmake_parse_arguments(A "" "" "INCLUDE;DEPENDS" ${ARGN})
  set(extra_includes)
  foreach(dir ${A_INCLUDE})
    list(APPEND extra_includes -I ${dir})
  endforeach()
  get_target_property(existing ${target} KORV_RESOURCE_SCRIPT)
  if(existing)
    message(FATAL_ERROR "korv_add_resources: ${target} already has ${existing}")
  endif()
  get_filename_component(rc_abs ${rc_file} ABSOLUTE)
  get_filename_component(rc_name ${rc_file} NAME_WE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_rsrc)
  set(res ${out_dir}/${rc_name}.res)
  set(dep ${out_dir}/${rc_name}.d)
  set(src ${out_dir}/${rc_name}_rsrc.cpp)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(OUTPUT ${res}
    COMMAND korv_rc -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${PROJECT_SOURCE_DIR}/platform/include ${extra_includes}
            --depfile ${dep} -o ${res} ${rc_abs}
    DEPENDS ${rc_abs} korv_rc ${A_DEPENDS}
    DEPFILE ${dep}
    COMMENT "Compiling resources ${rc_file}"
    VERBATIM)
  # .incbin keeps the blob's bytes exact; the section is read-only data.
  file(CONFIGURE OUTPUT ${src} CONTENT
"// Generated by korv_add_resources from ${rc_file}.
__asm__(\".pushsection .korv_rsrc,\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".incbin \\\"@res@\\\"\\n\"
        \".popsection\\n\");
" @ONLY)
  set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${res})
  target_sources(${target} PRIVATE ${src} ${res})
  set_target_properties(${target} PROPERTIES KORV_RESOURCE_SCRIPT ${rc_abs})
endfunction()

# A target that installs the package through the setup road
# (setupcheck/built_package.h): the built package files as KORV_PKG_*
# definitions, and the targets that build them.
function(korv_setup_road_package target)
  target_compile_definitions(${target} PRIVATE
    KORV_SPOOLSV="$<TARGET_FILE:korv-spoolsv>"
    KORV_SETUP_DATA_DIR="${CMAKE_BINARY_DIR}/setup/data"
    KORV_PKG_UI="$<TARGET_FILE:korv_ui>"
    KORV_PKG_SETUP="$<TARGET_FILE:setup_library>"
    KORV_PKG_SETN="$<TARGET_FILE:zud1setn>"
    KORV_PKG_UMN="$<TARGET_FILE:zud1umn>"
    KORV_PKG_LPT="$<TARGET_FILE:zudlptn>"
    KORV_PKG_MON="$<TARGET_FILE:zudmonk>"
    KORV_PKG_SMK="$<TARGET_FILE:status_manager_library>"
    KORV_PKG_EMN="$<TARGET_FILE:engine_library>"
    KORV_PKG_STATUS="$<TARGET_FILE:setup_status_stand_in>")
  add_dependencies(${target} korv-spoolsv spoolss korv_ui setup_library zud1setn zud1umn zudlptn zudmonk
    status_manager_library engine_library setup_status_stand_in korv_setup_data)
endfunction()

# korv_fuzz_target(NAME SOURCES... SEEDS seeds.cpp [LIBS ...] CORPUS dir)
# A libFuzzer entry (LLVMFuzzerTestOneInput in SOURCES) and its seed corpus
# in the repository. Every build gets NAME_replay, a unit test that feeds
# each corpus file and each seed to the same entry, so CI replays the
# corpus with the ordinary compiler; a KORV_FUZZ build (the fuzz preset,
# clang) also gets NAME, the libFuzzer program, and lists it for
# scripts/fuzz.sh in fuzz-targets/NAME.txt of the build folder.
function(korv_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS;SEEDS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus ${A_CORPUS} ABSOLUTE)
  add_executable(${name}_replay ${A_SOURCES} ${A_SEEDS} ${PROJECT_SOURCE_DIR}/common/fuzzing/replay_main.cpp)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/common/fuzzing/include)
  target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
  korv_warnings(${name}_replay)
  add_test(NAME FuzzReplay.${name} COMMAND ${name}_replay ${corpus})
  set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS unit TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY KORV_TEST_PROGRAMS_unit ${name}_replay)
  if(KORV_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/common/fuzzing/include)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    korv_warnings(${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
         CONTENT "$<TARGET_FILE:${name}>\n${corpus}\n")
  endif()
endfunction()
