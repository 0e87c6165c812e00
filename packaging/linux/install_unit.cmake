# Install step: writes the systemd unit with the paths of this installation.
# Runs inside cmake_install.cmake, where CMAKE_INSTALL_PREFIX is the prefix in
# force (a --prefix given to `cmake --install`, or /usr when CPack builds the
# .deb) and DESTDIR, if set, the staging root.
set(ORVANE_EXECUTABLE "${CMAKE_INSTALL_PREFIX}/${ORVANE_SERVICE_SUBDIR}/orvane-helper-service")
set(ORVANE_SERVICE_DIR "${CMAKE_INSTALL_PREFIX}/${ORVANE_SERVICE_SUBDIR}")
set(ORVANE_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${ORVANE_DOC_SUBDIR}")
set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ORVANE_UNIT_SUBDIR}/orvane-helper-service.service")
message(STATUS "Installing: ${unit}")
configure_file("${ORVANE_UNIT_TEMPLATE}" "${unit}" @ONLY)
file(CHMOD "${unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
