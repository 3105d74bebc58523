# Installation and the Debian package of the production flavour: the program, its desktop entry
# (which registers the tarn: scheme), its D-Bus activation file, AppStream data and icons.
include(GNUInstallDirs)

set(TARN_INSTALL_BIN "${CMAKE_INSTALL_FULL_BINDIR}/tarn-desktop")
set(TARN_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
configure_file(${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in
               ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/dbus-service.in
               ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.service @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in
               ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.metainfo.xml @ONLY)

install(TARGETS tarn-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARN_PACKAGING_OUT}/${TARN_IDENTIFIER}.service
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
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
