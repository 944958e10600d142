# The Debian package, made by CPack (scripts/package builds it into dist/).
# Library dependencies come from the programs themselves (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tavrel authors")
set(CPACK_PACKAGE_CONTACT "the tavrel authors <tavrel@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds small embedded Ethernet devices and lists them")
# CPack puts the summary first and indents the rest; an empty line parts paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop tool for engineers who work with a family of small embedded
Ethernet devices. It broadcasts a UDP request on the local network, lists
every device that answers in a sortable list, and gives a device a new IP
address, subnet mask and gateway by its MAC address.

The package also holds tavrel-cli, the search and the address assignment
for scripts and shells without a window, and tavrel-device, an emulator of
the devices for tests, demonstrations and firmware work.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every row is drawn in Arial's metrics, which only Liberation Sans gives.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2")
# The search needs none of these. Assign IP runs ip (neighbour table) and
# ping; the quick-launch buttons, shown only with --service, run xdg-open,
# telnet and tftp. Without them those steps do nothing, the rest works.
# qt6-wayland is Qt's Wayland platform plug-in: with it the window runs
# natively in a Wayland session (Debian's default desktop); without it the
# window needs X11 there (Xwayland, QT_QPA_PLATFORM=xcb).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, iproute2, iputils-ping, xdg-utils, telnet, tftp-hpa")
# telnet and the firmware upload open in a terminal window when there is one.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "x-terminal-emulator")
include(CPack)
