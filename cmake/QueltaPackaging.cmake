# Installing on a Linux desktop: the client and the helper's query in
# /usr/bin, the helper in /usr/sbin (tunneld/CMakeLists.txt), the helper's
# socket-activated system service, the group of its users, the menu entry,
# icons and AppStream metadata; and a Debian package of all that (CPack).
# quelta-devserver, the tests and the benchmarks install nothing.
#
#   cmake --build BUILD && cpack -G DEB --config BUILD/CPackConfig.cmake
#   (scripts/package does it from a clean tree)

# Installing (and so CPack) builds nothing: it packs what was built. The
# suite's build has everything; scripts/package builds only what ships.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QUELTA_PKG_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)
set(QUELTA_APP_ID net.quelta.Quelta)

install(TARGETS quelta RUNTIME DESTINATION bin)
# The autostart entry's launcher: beside the client, where the client looks for it.
install(PROGRAMS ${QUELTA_PKG_DIR}/quelta-autostart DESTINATION bin)

# Hardening Debian expects of installed programs: read-only relocations
# bound at start; fortified libc calls in the optimised build (scripts/package).
foreach(target quelta quelta-tunneld quelta-tunnel-query)
  if(TARGET ${target})
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endforeach()
foreach(target quelta_base quelta_services quelta_ui quelta quelta_tunneld_core quelta-tunneld quelta-tunnel-query)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE $<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
  endif()
endforeach()

# The helper's service and group come with the helper. Debian 12 keeps
# systemd units under /lib (merged /usr or not).
if(TARGET quelta-tunneld)
  install(FILES ${QUELTA_PKG_DIR}/quelta-tunneld.service ${QUELTA_PKG_DIR}/quelta-tunneld.socket
          DESTINATION /lib/systemd/system)
  install(FILES ${QUELTA_PKG_DIR}/quelta.sysusers DESTINATION lib/sysusers.d RENAME quelta.conf)
  # polkit's action for users outside the group.
  install(FILES ${QUELTA_PKG_DIR}/net.quelta.tunneld.policy DESTINATION share/polkit-1/actions)
endif()
install(FILES ${QUELTA_PKG_DIR}/${QUELTA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${QUELTA_PKG_DIR}/${QUELTA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${QUELTA_PKG_DIR}/icons/${size}x${size}/${QUELTA_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Documentation: copyright, the Debian changelog (compressed without a time
# stamp, as Debian wants it) and the helper's design note.
set(QUELTA_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9nc ${QUELTA_PKG_DIR}/debian/changelog.Debian
                OUTPUT_FILE ${QUELTA_CHANGELOG_GZ} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUELTA_PKG_DIR}/debian/changelog.Debian)
install(FILES ${QUELTA_PKG_DIR}/debian/copyright ${QUELTA_CHANGELOG_GZ} ${PROJECT_SOURCE_DIR}/docs/tunneld.md
        DESTINATION share/doc/quelta)
foreach(page quelta.1 quelta-tunnel-query.1 quelta-tunneld.8)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  execute_process(COMMAND gzip -9nc ${QUELTA_PKG_DIR}/man/${page}
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUELTA_PKG_DIR}/man/${page})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${page}.gz DESTINATION share/man/man${section})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelta)
set(CPACK_PACKAGE_VENDOR Quelta)
set(CPACK_PACKAGE_CONTACT "Quelta <support@quelta.net>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client for the Quelta service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quelta.net)
# The synopsis is the summary above; this is the extended description.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Quelta connects this computer to the Quelta VPN over WireGuard: sign in\n"
  "with a Quelta account and the client opens the dashboard of the plan\n"
  "(managed VPN by country, your own VPN server, or invited access).\n"
  "\n"
  "The tunnel is brought up by quelta-tunneld, a socket-activated system\n"
  "service with only the capability to configure the network. The client\n"
  "runs as the desktop user: the user of the active local session through\n"
  "polkit, any other user as a member of the group quelta.")
# Qt, QCoro, QtKeychain and libnftables come from the libraries the programs
# link (dpkg-shlibdeps); the Qt plug-ins and the tunnel itself are named. The
# helper configures links, routes and WireGuard over netlink in process and
# starts no `ip` or `wg`: those are only suggested, for looking at a tunnel
# by hand. nftables stays for `nft list table`, the way to see the block.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "adduser, nftables, wireguard-go | wireguard-modules, qt6-qpa-plugins")
# polkitd lets the active local user in without the group; without it the
# group is the only way, and the helper tells others so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "polkitd, gnome-keyring, qt6-wayland, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "resolvconf, wireguard-tools, iproute2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QUELTA_PKG_DIR}/debian/postinst ${QUELTA_PKG_DIR}/debian/prerm ${QUELTA_PKG_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
