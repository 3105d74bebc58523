# Installation and the Debian package of the production flavour: the program, its desktop entry
# (which registers the tarn: scheme), its D-Bus activation file, AppStream data and icons.
include(GNUInstallDirs)

set(TARN_PACKAGE_PREFIX /usr CACHE PATH "Installation prefix of the Debian package")

# The Debian package strips the program and moves its debug symbols to tarn-desktop-dbgsym; a
# Release build compiles them in so that there is something to move.
string(APPEND CMAKE_CXX_FLAGS_RELEASE " -g")

# The entry and the metadata in the build tree, for the validation tests; these name the
# configured prefix.
set(TARN_INSTALL_BIN "${CMAKE_INSTALL_FULL_BINDIR}/tarn-desktop")
set(TARN_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in
               ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/dbus-service.in
               ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.service @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in
               ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.metainfo.xml @ONLY)

install(TARGETS tarn-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The installed entry and service file name the program where this installation puts it, which
# only the installation knows: `cmake --install --prefix` may choose another prefix, and the
# package installs under TARN_PACKAGE_PREFIX (cpack installs with DESTDIR, see below).
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(bin_at_install "${CMAKE_INSTALL_BINDIR}/tarn-desktop")
else()
  set(bin_at_install "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarn-desktop")
endif()
set(installed_out "${TARN_PACKAGING_OUT}/installed")
install(CODE "
  cmake_path(SET TARN_INSTALL_BIN NORMALIZE \"${bin_at_install}\")
  set(TARN_IDENTIFIER [[${TARN_IDENTIFIER}]])
  configure_file([[${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in]]
                 [[${installed_out}/${TARN_IDENTIFIER}.desktop]] @ONLY)
  configure_file([[${CMAKE_SOURCE_DIR}/packaging/dbus-service.in]]
                 [[${installed_out}/${TARN_IDENTIFIER}.service]] @ONLY)
")
install(FILES ${installed_out}/${TARN_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${installed_out}/${TARN_IDENTIFIER}.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32:32x32" "64x64:64x64" "128x128:128x128" "128x128@2x:256x256" "icon:512x512")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${file}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${TARN_IDENTIFIER}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarn Field Service Ltd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarn Field Service Management")
set(CPACK_PACKAGE_CONTACT "desktop@tarn.example")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# With DESTDIR the installation runs with the package's own prefix as CMAKE_INSTALL_PREFIX, so
# the files generated at install time name the path the package installs to.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${TARN_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${TARN_PACKAGE_PREFIX})
# The program stripped in tarn-desktop, its debug symbols in tarn-desktop-dbgsym (by build ID,
# under /usr/lib/debug/.build-id/, where gdb and debuginfod clients look).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
