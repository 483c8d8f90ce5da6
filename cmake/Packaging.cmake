# Packaging: `cpack -G DEB` in the build directory makes the Debian package hopra_<version>-1_<arch>.deb
# of what `cmake --install` installs: the programs (hoprap, hopra2, hopra), hopra-graph, hopra-mkarea
# and the manual pages, under /usr, and in /usr/share/doc/hopra the copyright file and the changelog
# that a Debian system expects there.
set(CPACK_PACKAGE_NAME hopra)
set(CPACK_PACKAGE_VENDOR "The HOPRA developers")
set(CPACK_PACKAGE_CONTACT "HOPRA developers <hopra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "route history and report for a FidoNet echomail area")
set(CPACK_PACKAGE_DESCRIPTION
    "HOPRA keeps, for one echomail area, a history of the routes by which its
messages reached your system, read from their ^APATH: kludge lines and origin
lines, and writes from it a plain-text report: the tree of routes as seen from
your node, with message counts, dates, the message rate and hop statistics.
The package holds hoprap (*.MSG directories, Squish and JAM bases), hopra2
(the earlier program, *.MSG directories only), hopra, which does the same for
every echo area of the node, from the tosser's own area list (crashmail.prefs,
areas.bbs or husky's fidoconfig), in one command, hopra-graph, which draws the
tree as a Graphviz graph or, with Graphviz installed, as an SVG or PNG picture
or a web page, and hopra-mkarea, which writes sample areas to try them on.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY hopra)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out by dpkg-shlibdeps from the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# hopra-graph draws pictures through Graphviz's dot when it is installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS graphviz)

# A source archive (cpack --config CPackSourceConfig.cmake) holds the tree without builds or history.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# The copyright file in Debian's machine-readable format, made from LICENSE: the holder from its copyright
# line, the licence text (the MIT licence, "Expat" in Debian's names) from the paragraphs after it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE hopra_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT hopra_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\" followed by the licence text")
endif()
set(hopra_copyright_holder ${CMAKE_MATCH_1})
# One blank before each line of the text, and a blank line written " .".
string(REPLACE "\n\n" "\n.\n" hopra_license_body " ${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " hopra_license_body "${hopra_license_body}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

# The changelog, compressed as the man pages are (changelog.Debian.gz: the package has a Debian revision).
set(hopra_changelog_source ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
if(HOPRA_GZIP)
  set(hopra_changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
  set(hopra_changelog_plain ${PROJECT_BINARY_DIR}/doc/changelog.Debian)
  add_custom_command(OUTPUT ${hopra_changelog}
                     COMMAND ${CMAKE_COMMAND} -E copy ${hopra_changelog_source} ${hopra_changelog_plain}
                     COMMAND ${HOPRA_GZIP} -9 -n -f ${hopra_changelog_plain}
                     DEPENDS ${hopra_changelog_source}
                     COMMENT "Compressing the changelog"
                     VERBATIM)
  add_custom_target(hopra_changelog ALL DEPENDS ${hopra_changelog})
else()
  set(hopra_changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian)
  configure_file(${hopra_changelog_source} ${hopra_changelog} COPYONLY)
endif()
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${hopra_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
