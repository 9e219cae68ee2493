# Runs at install time: writes the unit for the prefix being installed into and
# installs it. VISTREL_UNIT_TEMPLATE, VISTREL_UNIT_OUTPUT, VISTREL_BINDIR and
# VISTREL_UNIT_DIR come from packaging/CMakeLists.txt.
if(IS_ABSOLUTE "${VISTREL_BINDIR}")
    set(VISTREL_INSTALL_BINARY "${VISTREL_BINDIR}/vistrel")
else()
    set(VISTREL_INSTALL_BINARY "${CMAKE_INSTALL_PREFIX}/${VISTREL_BINDIR}/vistrel")
endif()
if(VISTREL_UNIT_DIR STREQUAL "")
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(VISTREL_UNIT_DIR "/lib/systemd/system")
    else()
        set(VISTREL_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
    endif()
endif()
configure_file("${VISTREL_UNIT_TEMPLATE}" "${VISTREL_UNIT_OUTPUT}" @ONLY)
file(INSTALL "${VISTREL_UNIT_OUTPUT}" DESTINATION "${VISTREL_UNIT_DIR}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
