# What a sysop sets up beside the programs: the capture service's units (their ExecStart names
# the installed korvane-capture), their settings, the log rotation and Synchronet's door setup.
# ./run install and the release archives both install them from here.
set(KORVANE_INSTALLED_BINDIR ${CMAKE_INSTALL_PREFIX}/bin)
foreach(unit korvane-capture-ncid.service korvane-capture-modem@.service)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${unit}.in ${CMAKE_BINARY_DIR}/dist/${unit} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/dist/${unit} DESTINATION lib/systemd/system)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install-xtrn.ini.in ${CMAKE_BINARY_DIR}/dist/install-xtrn.ini
  @ONLY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/korvane-capture.default
  ${CMAKE_CURRENT_LIST_DIR}/korvane.logrotate ${CMAKE_BINARY_DIR}/dist/install-xtrn.ini
  DESTINATION share/korvane/dist)
