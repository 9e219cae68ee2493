# The Debian package: `scripts/package`, or cpack -G DEB in a build tree that
# was configured for it. Its files are what `cmake --install` puts under /usr.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VENDOR Telmora)
set(CPACK_PACKAGE_CONTACT "Telmora Vistrel maintainers <vistrel@telmora.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host metrics agent streaming samples over WebSocket")
# The synopsis is the summary above; CPack indents these lines as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vistrel samples the hardware of the machine it runs on: CPU per core and in
total, clock, load, temperature, memory and swap, GPUs, volumes, disk and
network throughput, uptime and processes. It streams every sample as one
JSON message to every client of its WebSocket server, and keeps no history.

The package runs the agent as a hardened systemd service on TCP port 50557.")

set(CPACK_DEBIAN_PACKAGE_VERSION "${VISTREL_DEB_UPSTREAM}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VISTREL_DEB_REVISION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
