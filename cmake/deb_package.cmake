# The Debian package (CPack's DEB generator): what `cpack` builds from the install rules, with the
# Debian changelog the package carries beside them. Its dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)

find_program(GZIP gzip REQUIRED)
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/data/changelog.Debian > ${debian_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog.Debian
    COMMENT "Compressing the Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog})
install(FILES ${debian_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tamvirel)
# The lintian tags that stay, each with the reason why.
install(FILES ${PROJECT_SOURCE_DIR}/data/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tamvirel)

# CPACK_STRIP_FILES strips the program of its symbols; the compilers' notes (.comment, .note) go
# too, as Debian's own packages strip them.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
    --remove-section=.note --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tamvirel\"
    COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamvirel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "Tamvirel <tamvirel@example.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.example.org/tamvirel)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide and show the windows of an X11 or Wayland desktop")
# The extended description, as the control file shows it: CPack keeps these lines as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
Tamvirel lists the titled top-level windows of the desktop, those of every
program, visible and hidden. The user selects one and hides it, so that it
vanishes from the screen while its program goes on running, and shows it
again later. Its user interface is in Hungarian.

It works on X11 desktops and on the Wayland sessions of KDE Plasma, of GNOME
Shell (through the Shell extension it installs, enabled with gnome-extensions),
and of sway and the other wlroots compositors; on other Wayland desktops it
sees the X11 (XWayland) windows only.]])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, where dpkg-shlibdeps cannot see them: the X11 one
# (without it the program cannot open its window on X), and the Wayland one, on which it runs
# where a Wayland session has no X display.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
