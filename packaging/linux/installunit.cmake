# Runs at install time: writes the unit for the prefix being installed into and
# installs it. VISTREL_UNIT_TEMPLATE, VISTREL_UNIT_OUTPUT, VISTREL_BINDIR and
# VISTREL_UNIT_DIR come from packaging/CMakeLists.txt.
if(IS_ABSOLUTE "${VISTREL_BINDIR}")
    set(VISTREL_INSTALL_BINARY "${VISTREL_BINDIR}/vistrel")
else()
    set(VISTREL_INSTALL_BINARY "${CMAKE_INSTALL_PREFIX}/${VISTREL_BINDIR}/vistrel")
endif()
# <prefix>/lib/systemd/system: /usr/lib/systemd/system for the package, where
# systemd and lintian look on a merged /usr (the /lib alias is not a place of
# its own), and /usr/local/lib/systemd/system, which systemd also reads.
if(VISTREL_UNIT_DIR STREQUAL "")
    set(VISTREL_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
configure_file("${VISTREL_UNIT_TEMPLATE}" "${VISTREL_UNIT_OUTPUT}" @ONLY)
file(INSTALL "${VISTREL_UNIT_OUTPUT}" DESTINATION "${VISTREL_UNIT_DIR}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
