# SPDX-License-Identifier: MIT
# Install rules and the Debian package.
#
# Layout under any prefix P: programs in P/bin, and the native library, which
# only our programs load, as a private library in P/lib/<multiarch>/vellmar.
# The programs do not link it: the port class loads it by a path relative to
# the executable (DASHKIN_PRIVATE_LIBRARY_DIR), so an install needs no run
# path, ld.so.conf entry, ldconfig or LD_LIBRARY_PATH, and it moves as a
# whole. In the build tree the library stays in lib/ beside bin/. The
# manual pages name these paths under FILES, and the install tests hold
# them to what is installed here.
include(GNUInstallDirs)
if(WIN32)
  set(VELLMAR_INSTALL_LIBDIR lib)
else()
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(VELLMAR_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/vellmar)
  else()
    set(VELLMAR_INSTALL_LIBDIR lib/vellmar)
  endif()
  file(RELATIVE_PATH vellmar_library_from_bin
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${VELLMAR_INSTALL_LIBDIR})
  target_compile_definitions(dashkin_port PRIVATE
    DASHKIN_PRIVATE_LIBRARY_DIR="${vellmar_library_from_bin}")
endif()
set(VELLMAR_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vellmar)
set(VELLMAR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# The id of the desktop entry and the software-centre metadata.
set(VELLMAR_APP_ID org.vellmar.Vellmar)

install(TARGETS dashkin-echo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS dashkin LIBRARY DESTINATION ${VELLMAR_INSTALL_LIBDIR})

# vellmar_install_compressed(FILE DESTINATION): installs a copy made with
# gzip -9n (no name or time stamp, so the package is reproducible), as
# Debian expects manual pages and change logs; the plain file where there is
# no gzip.
find_program(VELLMAR_GZIP gzip)
function(vellmar_install_compressed file destination)
  if(NOT VELLMAR_GZIP)
    install(FILES ${file} DESTINATION ${destination})
    return()
  endif()
  get_filename_component(name ${file} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${destination}/${name}.gz)
  get_filename_component(folder ${compressed} DIRECTORY)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${VELLMAR_GZIP} -9n -c ${file} > ${compressed}
    DEPENDS ${file}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "vellmar_gz_${destination}_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

vellmar_install_compressed(${VELLMAR_PACKAGING_DIR}/dashkin-echo.1 ${CMAKE_INSTALL_MANDIR}/man1)

# The window and everything that only makes sense with it. Needs the
# terminal's folder to have been added before this file is included.
if(TARGET vellmar)
  install(TARGETS vellmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vellmar_install_compressed(${VELLMAR_PACKAGING_DIR}/vellmar.1 ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${VELLMAR_PACKAGING_DIR}/${VELLMAR_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${VELLMAR_PACKAGING_DIR}/${VELLMAR_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES ${VELLMAR_PACKAGING_DIR}/vellmar.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  if(NOT WIN32)
    # For desktops that do not scale SVG icons: the PNGs that the terminal's
    # build renders for its window.
    foreach(size IN LISTS VELLMAR_ICON_SIZES)
      install(FILES ${VELLMAR_ICON_DIR}/${size}x${size}/vellmar.png
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VELLMAR_PACKAGING_DIR}/copyright
  DESTINATION ${VELLMAR_INSTALL_DOCDIR})
vellmar_install_compressed(${VELLMAR_PACKAGING_DIR}/changelog ${VELLMAR_INSTALL_DOCDIR})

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
  # A placeholder until the project has an address of its own (README).
  set(CPACK_PACKAGE_CONTACT "Vellmar developers <vellmar@localhost.invalid>")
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
