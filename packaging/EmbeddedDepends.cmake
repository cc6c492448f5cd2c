# Read by cpack before it makes a package. The archiver libraries travel inside
# setup and setupc, where dpkg-shlibdeps cannot see them, yet they load libzip
# and zlib when they run: the Debian package depends on what they link too.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS AND CPACK_EMBEDDED_LIBRARIES)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  # dpkg-shlibdeps wants the folder of a Debian source package to run in.
  set(dir ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/embedded-depends)
  file(MAKE_DIRECTORY ${dir}/debian)
  file(WRITE ${dir}/debian/control "Source: embedded\n\nPackage: embedded\nArchitecture: any\n")
  execute_process(
    COMMAND ${DPKG_SHLIBDEPS} -O ${CPACK_EMBEDDED_LIBRARIES}
    WORKING_DIRECTORY ${dir}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_EMBEDDED_LIBRARIES}:\n${err}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
