# Install rules and packages. On Linux: a .deb (cpack -G DEB) with the
# binary in /usr/sbin, the systemd unit, a default configuration kept on
# upgrade as a conffile, and the spool and log folders that configuration
# names. On Windows: a .zip with morvane.exe, the .reg sample and install notes.

set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_CONTACT "Morvane maintainers <morvane@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "spool-to-HTTP upload service (QUELT transport service)")
set(CPACK_PACKAGE_DESCRIPTION
    "Every few seconds Morvane posts each *.txt file of a spool folder to a\n\
configured URL as a one-field multipart/form-data request, writes one line\n\
per outcome to its activity log, and deletes the file once it was sent.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS morvane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/morvane-windows.reg
                ${PROJECT_SOURCE_DIR}/examples/INSTALL-windows.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
      "morvane-${PROJECT_VERSION}-windows-x86_64")
else()
  # Absolute destinations: the package lays out the whole file system, and
  # the unit's ExecStart names /usr/sbin/morvane.
  install(TARGETS morvane RUNTIME DESTINATION /usr/sbin)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/Morvane.service
          DESTINATION /lib/systemd/system)
  # For root alone: it may hold the proxy's password.
  install(FILES ${PROJECT_SOURCE_DIR}/examples/registry-linux.reg
          DESTINATION /etc/morvane RENAME registry.reg
          PERMISSIONS OWNER_READ OWNER_WRITE)
  # Other programs drop spool files; the administrator gives them write
  # access (a group, an ACL). The log may name uploaded files: not for all.
  install(DIRECTORY DESTINATION /var/spool/morvane
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(DIRECTORY DESTINATION /var/log/morvane
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          GROUP_READ GROUP_EXECUTE)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  find_program(MORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MORVANE_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # https needs the system's OpenSSL whatever the scan finds linked.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libssl3")
  endif()
  # An https receiver with a public CA is checked against the system's
  # store, which ca-certificates fills; a CAFile does without it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")

  # Maintainer scripts. The package installs and removes the unit but never
  # enables or starts it by itself: the default "script" URL must first be
  # set to the real receiver. An upgrade restarts a running service so the
  # new binary takes over; a removal stops it first.
  set(deb_dir ${CMAKE_BINARY_DIR}/debian-control)
  file(MAKE_DIRECTORY ${deb_dir})
  file(WRITE ${deb_dir}/conffiles "/etc/morvane/registry.reg\n")
  file(WRITE ${deb_dir}/postinst [=[#!/bin/sh
set -e
if [ "$1" = configure ] && [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
  if [ -n "$2" ] && systemctl is-active --quiet Morvane.service; then
    systemctl restart Morvane.service || true
  fi
fi
exit 0
]=])
  file(WRITE ${deb_dir}/prerm [=[#!/bin/sh
set -e
if [ "$1" = remove ] && [ -d /run/systemd/system ]; then
  systemctl disable --now Morvane.service >/dev/null 2>&1 || true
fi
exit 0
]=])
  file(WRITE ${deb_dir}/postrm [=[#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
fi
exit 0
]=])
  file(CHMOD ${deb_dir}/postinst ${deb_dir}/prerm ${deb_dir}/postrm
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${deb_dir}/conffiles ${deb_dir}/postinst ${deb_dir}/prerm
      ${deb_dir}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
