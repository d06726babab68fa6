# Helpers shared by every component's CMakeLists.txt.
#
# kov_test(NAME name SOURCES ... [LIBS ...] [LABELS unit|process|e2e])
#   A GoogleTest program in build/tests, found by ctest through
#   gtest_discover_tests. It can reach build/bin through the KOV_BIN_DIR
#   definition (process tests start programs from there) and the source tree
#   through KOV_SOURCE_DIR (fixtures). A test carries one label: unit, process
#   (starts real programs) or e2e (crosses deliverables, e.g. under a real web
#   server); `ctest -L 'process|e2e'` selects both kinds of process tests.
function(kov_test)
  if(NOT KOV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;LABELS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pthread)
  target_compile_definitions(${T_NAME} PRIVATE
    KOV_BIN_DIR="${KOV_BIN_DIR}" KOV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KOV_TEST_DIR="${KOV_TEST_DIR}")
  set_target_properties(${T_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KOV_TEST_DIR}
    BUILD_RPATH "${KOV_BIN_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()

# kov_shared(name sources...): a shared library lib<name>.so in build/bin.
function(kov_shared name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "lib" OUTPUT_NAME ${name})
endfunction()

# kov_bench(NAME name SOURCES ... [LIBS ...]): a benchmark program in
# build*/bench, run by scripts/run-bench (make bench).
function(kov_bench)
  if(NOT KOV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark pthread)
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/bench/include)
  target_compile_definitions(${B_NAME} PRIVATE KOV_BIN_DIR="${KOV_BIN_DIR}" KOV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${B_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench BUILD_RPATH "${KOV_BIN_DIR}")
endfunction()

# kov_fuzz(NAME fuzz_name SOURCES ... [LIBS ...]): a libFuzzer harness in
# build*/fuzz, run by scripts/run-fuzz (make fuzz) on fuzz/corpus/<name>.
function(kov_fuzz)
  if(NOT KOV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz BUILD_RPATH "${KOV_BIN_DIR}")
endfunction()

# kov_add_subfolders(): adds every sub-folder of the current folder that has a
# CMakeLists.txt (one per subsystem, in tests/e2e, bench and fuzz). Under
# KOV_ONLY, only the sub-folders named in KOV_ONLY_SUBDIRS are added.
function(kov_add_subfolders)
  file(GLOB subs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT subs)
  foreach(sub IN LISTS subs)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      continue()
    endif()
    if(KOV_ONLY AND NOT "${sub}" IN_LIST KOV_ONLY_SUBDIRS)
      continue()
    endif()
    add_subdirectory(${sub})
  endforeach()
endfunction()
