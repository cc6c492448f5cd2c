# project_test(NAME SOURCES ... LIBS ... [ENV VAR=VALUE ...])
# One GoogleTest program per area; every test case becomes a CTest test.
# A test file may define its own main() (e.g. to create the application object);
# otherwise GoogleTest's main is linked in.
include(GoogleTest)
function(project_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(env QT_QPA_PLATFORM=offscreen ${T_ENV})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()

# embed_binary(TARGET SYMBOL FILE [DEPENDS target])
# Embeds FILE into TARGET between the global symbols SYMBOL_begin and SYMBOL_end.
function(embed_binary target symbol file)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}
".section .rodata\n.balign 16\n.global ${symbol}_begin\n.global ${symbol}_end\n${symbol}_begin:\n.incbin \"${file}\"\n${symbol}_end:\n.byte 0\n.section .note.GNU-stack,\"\",@progbits\n")
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE ${asm})
  if(E_DEPENDS)
    add_dependencies(${target} ${E_DEPENDS})
  endif()
endfunction()
