# What `cmake --install` puts beside the two programs, and the Debian
# package `cpack -G DEB` makes of the same install. A Windows build makes a
# ZIP instead (`cpack -G ZIP`): the two programs, the README and the licence
# in its top directory.
if(WIN32)
  install(FILES LICENSE README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME keldramo)
  set(CPACK_PACKAGE_FILE_NAME keldramo-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  include(CPack)
  return()
endif()

include(GNUInstallDirs)

install(FILES man/keldramo.1 man/keldramo-check.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keldramo)
set(CPACK_PACKAGE_VENDOR "the KELDRAMO developers")
set(CPACK_PACKAGE_CONTACT "the KELDRAMO developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts the users of a WildCat 3.x BBS into a Calvex 5.x BBS")
set(CPACK_PACKAGE_DESCRIPTION "keldramo appends every live WildCat user to the Calvex user database \
and rebuilds its name and alias indexes, beside running nodes; keldramo-check verifies a Calvex \
user database and repairs its indexes.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The C and C++ libraries the programs link, as the system's packages name
# them (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
