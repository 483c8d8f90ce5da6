# Packaging: `cpack -G DEB` in the build directory makes the Debian package hopra_<version>-1_<arch>.deb
# of what `cmake --install` installs: the programs, hopra-graph, hopra-mkarea and the manual pages, under /usr.
set(CPACK_PACKAGE_NAME hopra)
set(CPACK_PACKAGE_VENDOR "The HOPRA developers")
set(CPACK_PACKAGE_CONTACT "HOPRA developers <hopra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "route history and report for a FidoNet echomail area")
set(CPACK_PACKAGE_DESCRIPTION
    "HOPRA keeps, for one echomail area, a history of the routes by which its
messages reached your system, read from their ^APATH: kludge lines and origin
lines, and writes from it a plain-text report: the tree of routes as seen from
your node, with message counts, dates, the message rate and hop statistics.
The package holds hoprap (*.MSG directories and Squish bases), hopra2 (the
earlier program, *.MSG directories only), hopra-graph, which draws the tree as
a Graphviz graph or, with Graphviz installed, as an SVG or PNG picture, and
hopra-mkarea, which writes sample areas to try them on.")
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

include(CPack)
