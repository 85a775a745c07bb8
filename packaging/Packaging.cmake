# Installation of what makes the tool part of the desktop and the system
# (desktop entry, icons, AppStream metainfo, manual pages, udev rule, Debian
# documents) and the Debian package that CPack builds from it all. The
# programs' own install() rules sit in their folders; zorbin-cli's sits here
# so that it follows the target wherever cli/ is added.
#
# Components: `user` is everything `cmake --install` installs and the package
# holds; `developer` (zorbin-sim) is installed only on request:
#   cmake --install <build> --component developer

set(ZORBIN_APP_ID ru.taviron.zorbin)
# The day PROJECT_VERSION was released: change the two together.
set(ZORBIN_RELEASE_DATE 2026-12-15)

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

set(_src ${CMAKE_CURRENT_LIST_DIR})
set(_out ${CMAKE_BINARY_DIR}/packaging)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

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

if(TARGET zorbin)
  add_dependencies(zorbin zorbin_install_files)
  install(FILES ${_src}/${ZORBIN_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT user)
  install(FILES ${_out}/${ZORBIN_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT user)
  install(FILES ${_icon_svg}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT user)
  foreach(_size ${_icon_sizes})
    if(RSVG_CONVERT)
      install(FILES ${_out}/icons/${_size}x${_size}/apps/${ZORBIN_APP_ID}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT user)
    endif()
  endforeach()
  install(FILES ${_out}/man/zorbin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT user)
endif()

if(TARGET zorbin-cli)
  add_dependencies(zorbin-cli zorbin_install_files)
  install(TARGETS zorbin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT user)
  install(FILES ${_out}/man/zorbin-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT user)
  # Shell completion, each where its shell looks for it.
  install(FILES ${_src}/completions/zorbin-cli.bash RENAME zorbin-cli
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT user)
  install(FILES ${_src}/completions/_zorbin-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT user)
  install(FILES ${_src}/completions/zorbin-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
          COMPONENT user)
endif()

install(FILES ${_src}/udev/60-zorbin.rules DESTINATION ${ZORBIN_UDEV_RULES_DIR} COMPONENT user)
install(FILES ${_src}/debian/copyright ${_out}/debian/changelog.gz DESTINATION ${_docdir} COMPONENT user)
install(FILES ${_src}/debian/lintian-overrides RENAME ${PROJECT_NAME}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT user)

# --- the Debian package ----------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Taviron)
set(CPACK_PACKAGE_CONTACT "${ZORBIN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Debian ships stripped programs; the symbols stay in the build folder.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PRE_BUILD_SCRIPTS ${_src}/strip-notes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORBIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZORBIN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "configuration tool for Zorbin interface converters
The Zorbin interface converter is a small device with a USB side and a
serial side, attached through a CP210x or CH340 USB-serial bridge. This
package finds converters among the serial ports and shows and edits their
settings in one window (in Russian): the conversion mode and the line
options of each mode, eight touch-memory key codes, the baud-rate table,
restarts and firmware updates. Settings are saved to and loaded from text
files. zorbin-cli does the same from a shell or a script.

A udev rule gives the logged-in user, and the dialout group, access to
the converter's serial port and to the CP210x bridge's GPIO chip.")
# Dependencies from the libraries the programs link; the window reads Qt's
# own Russian texts (dialogs, buttons) when the translations are there, and
# was laid out for the metrics of the Liberation fonts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_src}/debian/postinst ${_src}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
