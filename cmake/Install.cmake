# SPDX-License-Identifier: MIT
# Install rules and the Debian package.
#
# Layout under any prefix P: programs in P/bin, the native library in P/lib.
# The programs do not link the library; the port class loads it from
# <exe dir>/../lib, so this pair of folders is all an install needs, with no
# run path, ld.so.conf entry or LD_LIBRARY_PATH. The library folder is
# therefore plain "lib", never a multiarch one.
include(GNUInstallDirs)
set(VELLMAR_INSTALL_LIBDIR lib)
set(VELLMAR_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vellmar)
set(VELLMAR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS dashkin-echo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS dashkin LIBRARY DESTINATION ${VELLMAR_INSTALL_LIBDIR})

set(vellmar_man_pages dashkin-echo.1)

# The window and everything that only makes sense with it. Needs the
# terminal's folder to have been added before this file is included.
if(TARGET vellmar)
  install(TARGETS vellmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${VELLMAR_PACKAGING_DIR}/vellmar.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${VELLMAR_PACKAGING_DIR}/vellmar.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  list(APPEND vellmar_man_pages vellmar.1)
endif()

# Manual pages go out compressed where gzip exists, as Debian expects; -n
# keeps the name and time stamp out so the package is reproducible.
find_program(VELLMAR_GZIP gzip)
foreach(page IN LISTS vellmar_man_pages)
  if(VELLMAR_GZIP)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${VELLMAR_GZIP} -9n -c ${VELLMAR_PACKAGING_DIR}/${page} > ${compressed}
      DEPENDS ${VELLMAR_PACKAGING_DIR}/${page}
      VERBATIM)
    list(APPEND vellmar_compressed_pages ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${VELLMAR_PACKAGING_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(vellmar_compressed_pages)
  add_custom_target(vellmar_man_pages ALL DEPENDS ${vellmar_compressed_pages})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VELLMAR_INSTALL_DOCDIR})

# The Debian package: `make package` (or cpack in the build folder) writes
# vellmar_<version>_<arch>.deb there.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(VELLMAR_DPKG dpkg)
  if(VELLMAR_DPKG)
    execute_process(COMMAND ${VELLMAR_DPKG} --print-architecture
      OUTPUT_VARIABLE VELLMAR_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vellmar)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Vellmar developers")
  set(CPACK_PACKAGE_CONTACT "Vellmar maintainers <maintainers@vellmar.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small serial-port terminal for Com 1 to 5")
  set(CPACK_PACKAGE_DESCRIPTION
    "Vellmar opens one serial port and shows one window with two text areas:\n"
    "what is typed in the upper one goes to the port at once, what arrives is\n"
    "appended to the lower one. Com 1 to 5 map to /dev/ttyS0 to /dev/ttyS4 or\n"
    "to any device named in DASHKIN_COM1 to DASHKIN_COM5. Includes\n"
    "dashkin-echo, a console echo test over Com 2.")
  string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELLMAR_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Library dependencies come from the binaries themselves (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET vellmar)
    # Qt finds its X11/Wayland platform plugins at run time, so no binary
    # names them and libqt6gui6 only recommends them: without this the
    # window cannot open after an install without recommends.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  endif()
  set(VELLMAR_DEB_FILE_NAME
    ${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${VELLMAR_DEB_ARCH}.deb)
  include(CPack)
endif()
