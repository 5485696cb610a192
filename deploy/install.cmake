# What `cmake --install` puts where (GNUInstallDirs, prefix /usr/local by
# default):
#   sbin/       zonod95, XFER (beside the server, where it looks first),
#               corvik and controlpanel (their own rules in corvik/), ifconf
#   bin/        pellorgui
#   lib/zonod/  CORVIK.cpl, the control applet (its rule in corvik/, built
#               with the dialogs)
#   share/zonod/examples/   the example boot file and zones
#   share/man/  the pages of every program, the boot and zone file format
#   lib/systemd/system/zonod95.service
foreach(prog zonod95 XFER ifconf)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()
if(TARGET pellorgui)
  install(TARGETS pellorgui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES
  ${PROJECT_SOURCE_DIR}/examples/ZONOD.BOOT
  ${PROJECT_SOURCE_DIR}/examples/db.example
  ${PROJECT_SOURCE_DIR}/examples/db.child
  ${PROJECT_SOURCE_DIR}/examples/db.127.0.0
  ${PROJECT_SOURCE_DIR}/deploy/root.hints
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zonod/examples)

install(FILES ${PROJECT_SOURCE_DIR}/man/zonod95.8 ${PROJECT_SOURCE_DIR}/man/XFER.8
  ${PROJECT_SOURCE_DIR}/man/ifconf.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/man/ZONOD.BOOT.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/man/pellorgui.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The service unit names the installed programs and the Windows directory.
# A windir under /var/lib/ is the service's state directory (made for its
# user by systemd); elsewhere it must exist and be writable by that user.
if(ZONOD_DEFAULT_WINDIR MATCHES "^/var/lib/(.+)$")
  set(ZONOD_UNIT_STATE "StateDirectory=${CMAKE_MATCH_1} ${CMAKE_MATCH_1}/SYSTEM32")
else()
  set(ZONOD_UNIT_STATE "ReadWritePaths=${ZONOD_DEFAULT_WINDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/deploy/zonod95.service.in
  ${PROJECT_BINARY_DIR}/deploy/zonod95.service @ONLY)
set(ZONOD_SYSTEMD_UNIT_DIR "lib/systemd/system"
  CACHE STRING "Where the systemd unit is installed (relative: below the prefix)")
install(FILES ${PROJECT_BINARY_DIR}/deploy/zonod95.service DESTINATION ${ZONOD_SYSTEMD_UNIT_DIR})
