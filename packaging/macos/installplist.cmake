# Runs at install time: writes the launchd job for the prefix being installed
# into and installs it among the system's daemons. VISTREL_PLIST_TEMPLATE,
# VISTREL_PLIST_OUTPUT and VISTREL_BINDIR come from packaging/CMakeLists.txt.
if(IS_ABSOLUTE "${VISTREL_BINDIR}")
    set(VISTREL_INSTALL_BINARY "${VISTREL_BINDIR}/vistrel")
else()
    set(VISTREL_INSTALL_BINARY "${CMAKE_INSTALL_PREFIX}/${VISTREL_BINDIR}/vistrel")
endif()
configure_file("${VISTREL_PLIST_TEMPLATE}" "${VISTREL_PLIST_OUTPUT}" @ONLY)
file(INSTALL "${VISTREL_PLIST_OUTPUT}" DESTINATION "/Library/LaunchDaemons"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
