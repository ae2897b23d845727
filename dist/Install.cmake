# What a sysop sets up beside the programs: the capture service's units, their settings, the
# log rotation and Synchronet's door setup. The units and the door setup name the installed
# programs, so they are written when installing, for the prefix installed to (cmake --install
# --prefix included). ./run install and the release archives both install them from here.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/korvane-capture.default
  ${CMAKE_CURRENT_LIST_DIR}/korvane.logrotate DESTINATION share/korvane/dist)
install(CODE "
  set(KORVANE_INSTALLED_BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
  foreach(entry korvane-capture-ncid.service=lib/systemd/system
                korvane-capture-modem@.service=lib/systemd/system
                install-xtrn.ini=share/korvane/dist)
    string(REPLACE \"=\" \";\" entry \"\${entry}\")
    list(GET entry 0 name)
    list(GET entry 1 dir)
    set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dir}/\${name}\")
    message(STATUS \"Installing: \${out}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/\${name}.in\" \"\${out}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${out}\")
  endforeach()
")
