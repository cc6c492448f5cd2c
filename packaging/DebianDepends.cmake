# Read by cpack before it makes a package. The Debian package's dependencies
# are computed here in one dpkg-shlibdeps run over every ELF file that the
# package installs, together with the archiver libraries that travel inside
# setup and setupc (dpkg-shlibdeps cannot see them there, yet they load libzip
# and zlib when they run). One run names each package once, with the highest
# version any file needs; cpack's own run would add a second list after ours.
#
# cpack's own run is off for a second reason: it would count the private
# component unit in lib/setup-sonvue as a library of the system's search path
# and call ldconfig from maintainer scripts for it.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_DEPENDS_FILES)
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
  file(STRINGS ${CPACK_DEBIAN_DEPENDS_FILES} files)
  list(APPEND files ${CPACK_EMBEDDED_LIBRARIES})
  # dpkg-shlibdeps wants the folder of a Debian source package to run in.
  set(dir ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
  file(MAKE_DIRECTORY ${dir}/debian)
  file(WRITE ${dir}/debian/control "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
  # The unit takes the platform layer from the program that loads it, so its
  # symbols from there are found in no library: that is expected.
  execute_process(
    COMMAND ${DPKG_SHLIBDEPS} -O --warnings=0 ${files}
    WORKING_DIRECTORY ${dir}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${files}:\n${err}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
