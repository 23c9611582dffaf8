# Unity (jumbo) build of the project's own libraries and test executables.
#
# A cold sanitized Debug build spends a large share of its time parsing the
# same headers (Asio, Qt, GoogleTest) and instantiating the same templates in
# every translation unit. Compiling a few sources as one unit pays that once
# per batch. Only targets that call varek_unity_build() join, so nothing
# from outside the project is ever batched.
#
# Configure with -DVAREK_UNITY_BUILD=OFF to compile every source on its own
# (the Makefile's UNITY variable), e.g. to check that each .cpp still
# includes what it uses.
option(VAREK_UNITY_BUILD "Compile the project's sources in batches (unity build)" OFF)
# Eight keeps four jobs busy to the end of a cold build (the largest targets
# have 10-16 batches) and an edit recompiles at most eight sources.
set(VAREK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# Sources that cannot share a batch with their neighbours, relative to the
# checkout, each with the reason. Keep this list short: renaming a file-local
# helper is the better fix wherever it is small.
set(VAREK_UNITY_EXCLUDED
  # glib's headers (under libsecret) name struct members `signals`, which
  # Qt defines as a macro in every Qt source batched before it.
  src/varek/platform/SecretServiceKeychain.cpp
)

# varek_unity_build(<target>)
# Call it from the folder that creates <target>: source properties belong to
# a folder.
function(varek_unity_build target)
  if(NOT VAREK_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${VAREK_UNITY_BATCH_SIZE})
  # g++ warns when a type defined outside the main file (meant: a header)
  # holds a member of an anonymous-namespace type. In a batch every .cpp is
  # an included file, so each coroutine frame holding a file-local type
  # would trip it; the warning guards headers, and no header changes here.
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  foreach(entry IN LISTS VAREK_UNITY_EXCLUDED)
    if("${PROJECT_SOURCE_DIR}/${entry}" IN_LIST sources)
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${entry}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
