# `cpack` in a build directory makes a .deb of what `cmake --install` puts
# under the prefix. Its dependencies come from the shared libraries the
# binaries load (dpkg-shlibdeps), so they follow the build machine's packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vo-roziro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vo-roziro developers <maintainers@vo-roziro.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line trading client for a QV DEX node, with a sandbox node")
# Lines of at most 80 characters, as Debian shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "vo-roziro places and cancels orders, lists orders and positions and follows
order books over WebSocket or gRPC, as one-shot commands or in an interactive
shell. vo-roziro-node is a sandbox node with an in-memory matching engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
