# Build conventions shared by every target of the project.

add_library(varek_options INTERFACE)
target_compile_options(varek_options INTERFACE -Wall -Wextra -Wpedantic)
if(VAREK_WERROR)
  target_compile_options(varek_options INTERFACE -Werror)
endif()
# g++ 12 at -O2 and above reports -Wrestrict on std::string concatenation
# inside libstdc++ itself (a known false positive, fixed in g++ 13).
target_compile_options(varek_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
# g++ 12, once it inlines a coroutine's frame allocation (-O1 and above), pairs
# Asio's frame operator new (aligned_alloc underneath) with the frame's sized
# operator delete and reports -Wmismatched-new-delete at every co_spawn of a
# lambda. The pair does match; the warning is silenced for that compiler only.
target_compile_options(varek_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-mismatched-new-delete>)
# Asio is compiled once (src/asio) instead of in every translation unit.
target_compile_definitions(varek_options INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_NO_TS_EXECUTORS)

if(VAREK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# varek_library(<target> DIR <folder> [DEPS ...] [PRIVATE_DEPS ...] [QT])
# Every .cpp below DIR joins the target, except fuzz targets (*Fuzz.cpp),
# which sit beside their parsers but build only with the fuzzing toolchain,
# and main.cpp, which makes an executable of its own.
# A folder without sources yet becomes an interface target so that the
# layer graph stays complete.
function(varek_library target)
  cmake_parse_arguments(A "QT" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(Fuzz\\.cpp|/main\\.cpp)$")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_DEPS} varek_options PRIVATE ${A_PRIVATE_DEPS})
    varek_unity_build(${target})
    if(A_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS} varek_options)
  endif()
endfunction()

# varek_test_suite(<name> DIR <folder> DEPS ... [WRAPPER cmd...] [LABELS ...]
#                  [SHARDS n])
# One GoogleTest executable per folder and one CTest entry per executable, so
# a suite that starts a server starts it once for all of its tests. A long
# suite can be cut into n CTest entries (<name>_1 … <name>_n), each running
# its share of the tests in a process of its own, its servers started once:
# they run side by side, and a failure names the share it was in.
function(varek_test_suite name)
  cmake_parse_arguments(A "" "DIR;TIMEOUT;SHARDS" "DEPS;WRAPPER;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(tests_${name} ${srcs})
  target_link_libraries(tests_${name} PRIVATE ${A_DEPS} varek_options GTest::gtest GTest::gmock GTest::gtest_main)
  # The test kit's headers (support/) are reachable from every suite.
  target_include_directories(tests_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  varek_unity_build(tests_${name})
  target_compile_definitions(tests_${name} PRIVATE
    VAREK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VAREK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set(environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${A_WRAPPER} $<TARGET_FILE:tests_${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    add_test(NAME ${name}_${number} COMMAND ${A_WRAPPER} $<TARGET_FILE:tests_${name}>)
    set_tests_properties(${name}_${number} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}"
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
