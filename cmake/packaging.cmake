# Install rules and packages. On Linux: a .deb (cpack -G DEB) with the
# binary in /usr/sbin, its sandboxed systemd unit (also reachable as
# morvane.service), the man page morvane(8), a default configuration kept
# on upgrade as a conffile, and the spool and log folders that
# configuration names. On Windows: a .zip with morvane.exe, the .reg sample
# and install notes.

set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_CONTACT "Morvane maintainers <maintainers@morvane.example>")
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
  # The unit, and the name everything else of the package goes by as an
  # alias of it, so that "systemctl start morvane" works before the unit
  # was ever enabled (enabling adds its own alias link from Alias=).
  set(deb_files ${CMAKE_BINARY_DIR}/deb-files)
  file(MAKE_DIRECTORY ${deb_files})
  file(CREATE_LINK Morvane.service ${deb_files}/morvane.service SYMBOLIC)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/Morvane.service
                ${deb_files}/morvane.service
          DESTINATION /lib/systemd/system)
  # The man page, compressed as Debian wants it (no name or time stamp).
  find_program(MORVANE_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${deb_files}/morvane.8.gz
    COMMAND ${MORVANE_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/linux/morvane.8
            > ${deb_files}/morvane.8.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/morvane.8
    VERBATIM)
  # The changelog of a package without upstream/Debian split, the same.
  set(deb_changelog_date "Thu, 01 Jan 2026 00:00:00 +0000")
  file(WRITE ${deb_files}/changelog
       "morvane (${PROJECT_VERSION}) stable; urgency=medium\n\n"
       "  * Morvane ${PROJECT_VERSION}; see /usr/share/doc/morvane/ and "
       "morvane(8).\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${deb_changelog_date}\n")
  add_custom_command(
    OUTPUT ${deb_files}/changelog.gz
    COMMAND ${MORVANE_GZIP} -9n -c ${deb_files}/changelog > ${deb_files}/changelog.gz
    DEPENDS ${deb_files}/changelog
    VERBATIM)
  add_custom_target(deb_files ALL
                    DEPENDS ${deb_files}/morvane.8.gz ${deb_files}/changelog.gz)
  install(FILES ${deb_files}/morvane.8.gz DESTINATION /usr/share/man/man8)
  install(FILES ${deb_files}/changelog.gz
                ${PROJECT_SOURCE_DIR}/packaging/linux/copyright
          DESTINATION /usr/share/doc/morvane)
  # For root alone: it may hold the proxy's password. lintian is told so.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides
          DESTINATION /usr/share/lintian/overrides RENAME morvane
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/registry-linux.reg
          DESTINATION /etc/morvane RENAME registry.reg
          PERMISSIONS OWNER_READ OWNER_WRITE)
  # Other programs drop spool files; the administrator gives them write
  # access (a group, an ACL). The log may name uploaded files: not for all.
  install(DIRECTORY DESTINATION /var/spool/morvane
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # 0750 once installed: see postinst.
  install(DIRECTORY DESTINATION /var/log/morvane
          DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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
  # new binary takes over; a removal stops it first. Units are started and
  # stopped through deb-systemd-invoke, as Debian's policy wants.
  set(deb_dir ${CMAKE_BINARY_DIR}/debian-control)
  file(MAKE_DIRECTORY ${deb_dir})
  file(WRITE ${deb_dir}/conffiles "/etc/morvane/registry.reg\n")
  file(WRITE ${deb_dir}/postinst [=[#!/bin/sh
set -e
# The activity log may name the files posted: not for every user. Shipped
# 0755 as Debian wants a folder, narrowed here unless the administrator
# set its mode with dpkg-statoverride.
if [ "$1" = configure ] && ! dpkg-statoverride --list /var/log/morvane >/dev/null; then
  chmod 0750 /var/log/morvane
fi
if [ "$1" = configure ] && [ -d /run/systemd/system ]; then
  systemctl --system daemon-reload >/dev/null || true
  if [ -n "$2" ] && systemctl is-active --quiet Morvane.service; then
    deb-systemd-invoke restart Morvane.service >/dev/null || true
  fi
fi
exit 0
]=])
  file(WRITE ${deb_dir}/prerm [=[#!/bin/sh
set -e
if [ "$1" = remove ] && [ -d /run/systemd/system ]; then
  deb-systemd-invoke stop Morvane.service >/dev/null || true
fi
exit 0
]=])
  # A purge also takes away the links "systemctl enable" made, as it does
  # the configuration; a removal keeps them, like the configuration.
  file(WRITE ${deb_dir}/postrm [=[#!/bin/sh
set -e
if [ "$1" = purge ]; then
  for link in /etc/systemd/system/multi-user.target.wants/Morvane.service               /etc/systemd/system/morvane.service; do
    case "$(readlink "$link" 2>/dev/null)" in
      */Morvane.service) rm -f "$link" ;;
    esac
  done
fi
if [ -d /run/systemd/system ]; then
  systemctl --system daemon-reload >/dev/null || true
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
