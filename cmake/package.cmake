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

set(KELDRAMO_MAINTAINER "KELDRAMO developers <keldramo@example.org>")

# The man pages, the Debian changelog and the copyright file as a Debian
# system keeps them: compressed with gzip -9n (no name, no time stamp, so
# the same page always gives the same bytes).
find_program(KELDRAMO_GZIP gzip REQUIRED)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)
set(compressed)
foreach(source man/keldramo.1 man/keldramo-check.1 packaging/debian/changelog)
  get_filename_component(name ${source} NAME)
  if(name STREQUAL changelog)
    set(name changelog.Debian)
  endif()
  add_custom_command(OUTPUT ${staged}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
    COMMAND ${KELDRAMO_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${staged}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${staged}/${name}.gz)
endforeach()
add_custom_target(keldramo-docs ALL DEPENDS ${compressed})

# The machine-readable copyright file, its licence text taken from LICENSE
# so that the two cannot disagree: the copyright line, then the licence's
# paragraphs, each line indented and each blank line a lone ".".
file(STRINGS LICENSE license_lines)
set(KELDRAMO_COPYRIGHT)
set(KELDRAMO_LICENSE_TEXT)
set(in_text FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(KELDRAMO_COPYRIGHT ${CMAKE_MATCH_1})
    set(in_text TRUE)
  elseif(in_text)
    if(line STREQUAL "")
      string(APPEND KELDRAMO_LICENSE_TEXT " .\n")
    else()
      string(APPEND KELDRAMO_LICENSE_TEXT " ${line}\n")
    endif()
  endif()
endforeach()
if(NOT KELDRAMO_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\"")
endif()
# The blank line between the copyright line and the text is no part of it.
string(REGEX REPLACE "^ \\.\n" "" KELDRAMO_LICENSE_TEXT "${KELDRAMO_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" KELDRAMO_LICENSE_TEXT "${KELDRAMO_LICENSE_TEXT}")
configure_file(${packaging}/debian/copyright.in ${staged}/copyright @ONLY)

install(FILES ${staged}/keldramo.1.gz ${staged}/keldramo-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The copyright file holds the licence, word for word.
install(FILES README.md ${staged}/copyright ${staged}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Tags of lintian that do not apply, each with its reason.
install(FILES ${packaging}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME keldramo)

# One completion file for both programs; bash-completion looks a program's
# up by its name, so keldramo-check is a link to it.
file(CREATE_LINK keldramo ${staged}/keldramo-check SYMBOLIC)
install(FILES ${packaging}/bash-completion/keldramo ${staged}/keldramo-check
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keldramo)
set(CPACK_PACKAGE_VENDOR "the KELDRAMO developers")
set(CPACK_PACKAGE_CONTACT ${KELDRAMO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELDRAMO_MAINTAINER})
# The first release of the Debian package of this version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert the users of a WildCat 3.x BBS into a Calvex 5.x BBS")
# Lines of at most 80 characters, as dpkg shows them.
# CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "keldramo appends every live WildCat user to the Calvex user database and
rebuilds its name and alias indexes, beside running nodes; a journal lets a
conversion be undone. keldramo-check verifies a Calvex user database, lists
its users and repairs its indexes.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs without their symbols, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# The C and C++ libraries the programs link, as the system's packages name
# them (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
