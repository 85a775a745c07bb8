# Installation of what makes the tool part of the desktop and the system
# (desktop entry, icons, AppStream metainfo, manual pages, udev rule, station
# service, Debian documents) and the Debian packages that CPack builds from
# it all. The programs' own install() rules sit in their folders; zorbin-cli's
# sits here so that it follows the target wherever cli/ is added.
#
# Components on Linux, one Debian package each, both installed by a plain
# `cmake --install <build>`:
#   zorbin-cli  zorbin-cli, its manual, the udev rule, the station's service
#               and settings, the shell completions: everything a computer
#               without a display needs, nothing of Qt. Any file for
#               zorbin-cli's users is installed with COMPONENT zorbin-cli
#               (${ZORBIN_CLI_COMPONENT} below).
#   zorbin      the window, its desktop entry, icons, metainfo and manual
#               (${ZORBIN_WINDOW_COMPONENT}); the package depends on
#               zorbin-cli of the same version.
# scripts/package fails when a file of the install lands in neither package
# (a COMPONENT that names none). `developer` (zorbin-sim) is installed only
# on request:
#   cmake --install <build> --component developer
# On Windows everything is the one component `user` (packaging/windows/).

set(ZORBIN_APP_ID ru.taviron.zorbin)
# The day PROJECT_VERSION was released: change the two together.
set(ZORBIN_RELEASE_DATE 2027-01-02)
set(ZORBIN_CLI_COMPONENT zorbin-cli)
set(ZORBIN_WINDOW_COMPONENT zorbin)

set(ZORBIN_MAINTAINER "Zorbin maintainers <zorbin@taviron.example>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(ZORBIN_HOMEPAGE "https://taviron.example/zorbin"
    CACHE STRING "Home page named in the package and the AppStream metainfo")
set(ZORBIN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZORBIN_SCREENSHOT_URL "${ZORBIN_HOMEPAGE}/screenshots/pages.png"
    CACHE STRING "Where software centres fetch docs/screenshots/pages.png from")

# Windows: the programs and a README in one folder, which
# scripts/package-windows packs into a zip and an MSI (packaging/windows/).
# The desktop entry, icons, manual pages, udev rule and Debian files are of
# no use there.
if(WIN32)
  if(TARGET zorbin-cli)
    install(TARGETS zorbin-cli RUNTIME DESTINATION . COMPONENT user)
  endif()
  configure_file(${ZORBIN_PACKAGING_DIR}/windows/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION . COMPONENT user)
  return()
endif()

# udev reads its rules from /lib/udev/rules.d (and /etc/udev/rules.d); a
# prefix other than /usr keeps the rule under the prefix, to be copied by
# hand.
if(NOT DEFINED ZORBIN_UDEV_RULES_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZORBIN_UDEV_RULES_DIR /lib/udev/rules.d)
  else()
    set(ZORBIN_UDEV_RULES_DIR lib/udev/rules.d)
  endif()
endif()

# systemd's units of packages and the settings they read, likewise.
if(NOT DEFINED ZORBIN_SYSTEMD_UNIT_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZORBIN_SYSTEMD_UNIT_DIR /lib/systemd/system)
  else()
    set(ZORBIN_SYSTEMD_UNIT_DIR lib/systemd/system)
  endif()
endif()
if(NOT DEFINED ZORBIN_DEFAULTS_DIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZORBIN_DEFAULTS_DIR /etc/default)
  else()
    set(ZORBIN_DEFAULTS_DIR ${CMAKE_INSTALL_SYSCONFDIR}/default)
  endif()
endif()

set(_src ${CMAKE_CURRENT_LIST_DIR})
set(_out ${CMAKE_BINARY_DIR}/packaging)

# --- generated files ----------------------------------------------------------

execute_process(
  COMMAND date -u -R -d ${ZORBIN_RELEASE_DATE}
  OUTPUT_VARIABLE ZORBIN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _date_failed)
if(_date_failed)
  message(FATAL_ERROR "date cannot read the release date ${ZORBIN_RELEASE_DATE}")
endif()

configure_file(${_src}/${ZORBIN_APP_ID}.metainfo.xml.in ${_out}/${ZORBIN_APP_ID}.metainfo.xml @ONLY)
configure_file(${_src}/man/zorbin.1.in ${_out}/man/zorbin.1 @ONLY)
configure_file(${_src}/man/zorbin-cli.1.in ${_out}/man/zorbin-cli.1 @ONLY)
configure_file(${_src}/debian/changelog.in ${_out}/debian/changelog @ONLY)

# Debian keeps manual pages and changelogs compressed; -n leaves the name and
# time out of the file, so that two builds give the same bytes.
set(_compressed)
foreach(_file man/zorbin.1 man/zorbin-cli.1 debian/changelog)
  add_custom_command(
    OUTPUT ${_out}/${_file}.gz
    COMMAND gzip -9 -n -f -k ${_out}/${_file}
    DEPENDS ${_out}/${_file}
    VERBATIM)
  list(APPEND _compressed ${_out}/${_file}.gz)
endforeach()

# The PNG sizes of the icon, drawn from the one SVG.
set(_icon_svg ${_src}/icons/${ZORBIN_APP_ID}.svg)
set(_icon_sizes 16 22 24 32 48 64 128 256)
set(_icon_pngs)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(_size ${_icon_sizes})
    set(_png ${_out}/icons/${_size}x${_size}/apps/${ZORBIN_APP_ID}.png)
    add_custom_command(
      OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${_size}x${_size}/apps
      COMMAND ${RSVG_CONVERT} --width ${_size} --height ${_size} --output ${_png} ${_icon_svg}
      DEPENDS ${_icon_svg}
      VERBATIM)
    list(APPEND _icon_pngs ${_png})
  endforeach()
else()
  message(STATUS "rsvg-convert not found (librsvg2-bin): only the SVG icon is installed")
endif()

add_custom_target(zorbin_install_files ALL DEPENDS ${_compressed} ${_icon_pngs})

# --- install rules -------------------------------------------------------------

set(_cli ${ZORBIN_CLI_COMPONENT})
set(_window ${ZORBIN_WINDOW_COMPONENT})

if(TARGET zorbin)
  add_dependencies(zorbin zorbin_install_files)
  install(FILES ${_src}/${ZORBIN_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${_window})
  install(FILES ${_out}/${ZORBIN_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${_window})
  install(FILES ${_icon_svg}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${_window})
  foreach(_size ${_icon_sizes})
    if(RSVG_CONVERT)
      install(FILES ${_out}/icons/${_size}x${_size}/apps/${ZORBIN_APP_ID}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT ${_window})
    endif()
  endforeach()
  install(FILES ${_out}/man/zorbin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_window})
  install(FILES ${_src}/debian/copyright ${_out}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zorbin COMPONENT ${_window})
endif()

if(TARGET zorbin-cli)
  add_dependencies(zorbin-cli zorbin_install_files)
  install(TARGETS zorbin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_cli})
  install(FILES ${_out}/man/zorbin-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_cli})
  # The station as a service of the system: shipped, never enabled by the
  # package (README, "A station on a small computer").
  install(FILES ${_src}/systemd/zorbin-station@.service DESTINATION ${ZORBIN_SYSTEMD_UNIT_DIR} COMPONENT ${_cli})
  install(FILES ${_src}/systemd/zorbin-station.default RENAME zorbin-station
          DESTINATION ${ZORBIN_DEFAULTS_DIR} COMPONENT ${_cli})
  # Shell completion, each where its shell looks for it.
  install(FILES ${_src}/completions/zorbin-cli.bash RENAME zorbin-cli
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ${_cli})
  install(FILES ${_src}/completions/_zorbin-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT ${_cli})
  install(FILES ${_src}/completions/zorbin-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          COMPONENT ${_cli})
endif()

install(FILES ${_src}/udev/60-zorbin.rules DESTINATION ${ZORBIN_UDEV_RULES_DIR} COMPONENT ${_cli})
install(FILES ${_src}/debian/copyright ${_out}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zorbin-cli COMPONENT ${_cli})
install(FILES ${_src}/debian/lintian-overrides RENAME zorbin-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${_cli})

# --- the Debian packages ----------------------------------------------------------

# One build, one CPack run, one package per component: the two packages come
# from the same compiled programs, so `zorbin (= V)` on `zorbin-cli (= V)`
# can never pair programs of two builds. A cross build (cmake/toolchain-*.cmake)
# has no window and makes zorbin-cli alone, for its architecture.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_cli})
if(TARGET zorbin)
  list(APPEND CPACK_COMPONENTS_ALL ${_window})
endif()
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Taviron)
set(CPACK_PACKAGE_CONTACT "${ZORBIN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Debian ships stripped programs; the symbols stay in the build folder. The
# strip of the programs' target (a cross build's own) does both.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_ZORBIN_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${_src}/strip-notes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORBIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZORBIN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
if(ZORBIN_CROSS_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZORBIN_CROSS_DEB_ARCH})
endif()

set(_about "The Zorbin interface converter is a small device with a USB side and a
serial side, attached through a CP210x or CH340 USB-serial bridge.")

string(TOUPPER ${_cli} _CLI)
set(CPACK_DEBIAN_${_CLI}_PACKAGE_NAME zorbin-cli)
set(CPACK_DEBIAN_${_CLI}_DESCRIPTION
    "command-line configuration tool for Zorbin interface converters
${_about} zorbin-cli
finds converters among the serial ports, reads and writes their settings
(the conversion mode and the line options of each mode, eight touch-memory
key codes, the baud-rate table) to and from text files, restarts them and
runs firmware updates, from a shell or a script. Its station mode writes
every converter plugged in at a production bench, with a log; a systemd
service for it is included, not enabled.

A udev rule gives the logged-in user, and the dialout group, access to
the converter's serial port and to the CP210x bridge's GPIO chip.

This package needs no display; the window is in the package zorbin.")
# Today's files of zorbin-cli were in the single package zorbin up to 1.0.
set(CPACK_DEBIAN_${_CLI}_PACKAGE_REPLACES "zorbin (<< 1.1.0~)")
set(CPACK_DEBIAN_${_CLI}_PACKAGE_BREAKS "zorbin (<< 1.1.0~)")
set(CPACK_DEBIAN_${_CLI}_PACKAGE_CONTROL_EXTRA ${_src}/debian/postinst ${_src}/debian/postrm)
# The station's settings are the administrator's once installed: dpkg keeps
# their changes over an upgrade and removes them only on purge.
if(IS_ABSOLUTE ${ZORBIN_DEFAULTS_DIR})
  file(WRITE ${_out}/debian/conffiles "${ZORBIN_DEFAULTS_DIR}/zorbin-station\n")
  list(APPEND CPACK_DEBIAN_${_CLI}_PACKAGE_CONTROL_EXTRA ${_out}/debian/conffiles)
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the dependencies from the package database of the
  # build machine, which holds no library of a foreign architecture: the
  # three libraries the program links are named at packing time from the
  # symbol versions it uses (packaging/cross-depends.cmake).
  set(CPACK_DEBIAN_${_CLI}_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_ZORBIN_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_ZORBIN_CXX_VERSION ${CMAKE_CXX_COMPILER_VERSION})
  set(CPACK_ZORBIN_CLI_COMPONENT ${_CLI})
  set(CPACK_ZORBIN_CLI_PROGRAM ${CMAKE_BINARY_DIR}/cli/zorbin-cli)
  set(CPACK_PROJECT_CONFIG_FILE ${_src}/cross-depends.cmake)
else()
  set(CPACK_DEBIAN_${_CLI}_PACKAGE_SHLIBDEPS ON)
endif()

string(TOUPPER ${_window} _WINDOW)
set(CPACK_DEBIAN_${_WINDOW}_PACKAGE_NAME zorbin)
set(CPACK_DEBIAN_${_WINDOW}_DESCRIPTION
    "configuration tool for Zorbin interface converters (window)
${_about} This
package shows and edits their settings in one window (in Russian): the
conversion mode and the line options of each mode, eight touch-memory key
codes, the baud-rate table, restarts and firmware updates. Settings are
saved to and loaded from text files.

The command-line tool, the udev rule for serial access and the station
service are in the package zorbin-cli, which this one depends on.")
# Dependencies from the libraries the window links, plus the programs of
# the same build; the window reads Qt's own Russian texts (dialogs, buttons)
# when the translations are there, and was laid out for the metrics of the
# Liberation fonts.
set(CPACK_DEBIAN_${_WINDOW}_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_${_WINDOW}_PACKAGE_DEPENDS "zorbin-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_${_WINDOW}_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2")

include(CPack)
