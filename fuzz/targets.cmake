# The fuzz targets, shared by the libFuzzer build (fuzz/) and the replay
# tests of the ordinary builds (tests/fuzzreplay/).
#
# FUZZ_TARGETS: the target names; fuzz/fuzz_NAME.cpp holds the target's
# LLVMFuzzerTestOneInput, fuzz/corpus/NAME its seeds and fuzz/regressions/NAME
# the inputs of faults found.
# fuzz_target_sources(TARGET NAME): adds NAME's source, include path and
# libraries to the executable TARGET.
include_guard(GLOBAL)

set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FUZZ_TARGETS script package version formfile params)

function(fuzz_target_sources target name)
  target_sources(${target} PRIVATE ${FUZZ_DIR}/fuzz_${name}.cpp)
  target_include_directories(${target} PRIVATE ${FUZZ_DIR})
  if(name STREQUAL "script")
    target_link_libraries(${target} PRIVATE setupcore)
  elseif(name STREQUAL "package")
    # The installation run on a recording host: no window library.
    target_link_libraries(${target} PRIVATE setupengine)
    target_include_directories(${target} PRIVATE ${FUZZ_DIR}/../tests/support)
    setup_embed_archivers(${target})
  elseif(name STREQUAL "version")
    target_link_libraries(${target} PRIVATE win)
  elseif(name STREQUAL "formfile")
    target_link_libraries(${target} PRIVATE sample vcl)
  elseif(name STREQUAL "params")
    target_link_libraries(${target} PRIVATE sample)
  else()
    message(FATAL_ERROR "unknown fuzz target ${name}")
  endif()
endfunction()
