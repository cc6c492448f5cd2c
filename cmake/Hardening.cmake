# The hardening that Debian builds its packages with, in the project's own
# build: position-independent executables, stack protector and stack clash
# protection, control-flow protection where the processor has it, checked
# string and memory functions (_FORTIFY_SOURCE, which needs optimisation) and
# relocations made read-only at start (-z relro -z now). Every program and
# library of the project gets it, the embedded archiver libraries included.
#
# The sanitizer, ThreadSanitizer and fuzz builds are left as they are: they are
# builds for finding faults, never shipped, and _FORTIFY_SOURCE would hide some
# of the overflows their checks are there to report.
option(ENABLE_HARDENING "Build with the compiler and linker hardening of Debian packages" ON)

if(ENABLE_HARDENING AND NOT ENABLE_SANITIZERS AND NOT ENABLE_TSAN AND NOT BUILD_FUZZERS)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)

  set(hardening_compile -fstack-protector-strong)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "HAVE${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND hardening_compile ${flag})
    endif()
  endforeach()
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${hardening_compile}>")
  # Only where the build optimises: without optimisation the C library
  # cannot check the calls and warns about every file.
  add_compile_options(
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
