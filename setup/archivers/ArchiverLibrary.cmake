# archiver_library(TARGET SOURCES...)
# Used by zip32 and unzip32. A shared library that works when copied anywhere
# and loaded by absolute path: no SONAME, no "lib" prefix, only the entry points
# in the folder's exports.map visible, and no unique symbols (they would pin the
# library in memory, so that a reload would not start with fresh state).
include_guard(GLOBAL)

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)

function(archiver_library target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${target}
    PREFIX ""
    NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  # Fuzz builds load and unload the libraries once per input; coverage counters
  # of an unloaded library would be left behind in the fuzzer, and clang's
  # sanitizer runtimes cannot be linked into a library that allows no
  # undefined symbols. The libraries are checked by the sanitizer build instead.
  if(BUILD_FUZZERS)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map -Wl,-z,defs)
  target_link_libraries(${target} PRIVATE archivers_common PkgConfig::LIBZIP)
endfunction()
