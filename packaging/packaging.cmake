# Installation and the packages of the production flavour (Debian and RPM, the same files): the
# program (the launcher and the shell proper), its manual page, its desktop entry (which registers
# the tarn: scheme), its D-Bus activation file, AppStream data, icons, and the copyright and
# changelog a distribution asks for.
include(GNUInstallDirs)

set(TARN_PACKAGE_PREFIX /usr CACHE PATH "Installation prefix of the packages")
set(TARN_PACKAGE_MAINTAINER "Tarn Field Service Ltd <desktop@tarn.example>" CACHE STRING
    "Maintainer of the packages, a name and an address")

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

# The launcher under the name everything runs (the desktop entry, the D-Bus service, users); the
# shell proper in a folder of its own, where the launcher looks for it (TARN_SHELL_FOLDER).
install(TARGETS tarn-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarn-desktop-shell RUNTIME DESTINATION ${TARN_SHELL_INSTALL_DIR})

# The installed entry and service file name the program where this installation puts it, which
# only the installation knows: `cmake --install --prefix` may choose another prefix, and the
# package installs under TARN_PACKAGE_PREFIX (cpack installs with DESTDIR, see below).
function(tarn_path_at_install out dir file)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}/${file}" PARENT_SCOPE)
  else()
    set(${out} "\${CMAKE_INSTALL_PREFIX}/${dir}/${file}" PARENT_SCOPE)
  endif()
endfunction()
tarn_path_at_install(bin_at_install "${CMAKE_INSTALL_BINDIR}" tarn-desktop)
tarn_path_at_install(data_at_install "${CMAKE_INSTALL_DATADIR}" "")
find_program(TARN_GZIP gzip)
set(installed_out "${TARN_PACKAGING_OUT}/installed")
# The changelog's entry and the manual page carry the date they are made, which is when the
# package is: now, or SOURCE_DATE_EPOCH for a reproducible build (string(TIMESTAMP) reads it).
# Both are compressed as Debian's policy asks: gzip -9, without a name or time in the header.
install(CODE "
  cmake_path(SET TARN_INSTALL_BIN NORMALIZE \"${bin_at_install}\")
  cmake_path(SET TARN_INSTALL_DATA NORMALIZE \"${data_at_install}\")
  string(REGEX REPLACE \"/$\" \"\" TARN_INSTALL_DATA \"\${TARN_INSTALL_DATA}\")
  set(TARN_IDENTIFIER [[${TARN_IDENTIFIER}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(TARN_PACKAGE_MAINTAINER [[${TARN_PACKAGE_MAINTAINER}]])
  string(TIMESTAMP TARN_PACKAGE_TIME \"%a, %d %b %Y %H:%M:%S +0000\" UTC)
  string(TIMESTAMP TARN_PACKAGE_DAY \"%Y-%m-%d\" UTC)
  configure_file([[${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in]]
                 [[${installed_out}/${TARN_IDENTIFIER}.desktop]] @ONLY)
  configure_file([[${CMAKE_SOURCE_DIR}/packaging/dbus-service.in]]
                 [[${installed_out}/${TARN_IDENTIFIER}.service]] @ONLY)
  configure_file([[${CMAKE_SOURCE_DIR}/packaging/changelog.in]]
                 [[${installed_out}/changelog]] @ONLY)
  configure_file([[${CMAKE_SOURCE_DIR}/packaging/tarn-desktop.1.in]]
                 [[${installed_out}/tarn-desktop.1]] @ONLY)
  set(out [[${installed_out}]])
  foreach(page IN ITEMS changelog tarn-desktop.1)
    execute_process(COMMAND [[${TARN_GZIP}]] -9 -n -c \"\${out}/\${page}\"
                    OUTPUT_FILE \"\${out}/\${page}.gz\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot compress \${page} with gzip (${TARN_GZIP}): \${failed}\")
    endif()
  endforeach()
")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${installed_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarn-desktop)
install(FILES ${installed_out}/tarn-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
  list(APPEND icon_sizes ${size})
endforeach()

# The AppArmor profile that lets the engine's web-process sandbox make its user namespace under
# Ubuntu's restriction. The Debian package's postinst copies it to /etc/apparmor.d/ where the
# system's AppArmor parses it (see packaging/apparmor/postinst); it names the shell proper, to
# which a profile attaches when the launcher executes it.
cmake_path(SET TARN_SHELL_INSTALLED NORMALIZE
           "${TARN_PACKAGE_PREFIX}/${TARN_SHELL_INSTALL_DIR}/tarn-desktop-shell")
configure_file(${CMAKE_SOURCE_DIR}/packaging/apparmor/tarn-desktop.in
               ${TARN_PACKAGING_OUT}/apparmor/tarn-desktop @ONLY)
install(FILES ${TARN_PACKAGING_OUT}/apparmor/tarn-desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tarn-desktop/apparmor)

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME tarn-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarn Field Service Ltd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarn Field Service Management")
# Lines of at most 80 columns: the Debian control file takes them as they are (an empty line
# becomes " ."); the summary comes first there and in the RPM's own field.
set(CPACK_PACKAGE_DESCRIPTION [[
Tarn runs a field-service business: jobs, customers, estimates, invoices and
scheduling. This package opens the Tarn web application in windows of its own,
with a native menu bar, an icon in the panel's status area, system-wide
shortcuts and tarn:// links that open straight in the application.

One instance runs per user; later launches hand their links to it. Updates are
installed only when they carry the publisher's signature.]])
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.tarn.example/")
set(CPACK_PACKAGE_CONTACT "${TARN_PACKAGE_MAINTAINER}")
# With DESTDIR the installation runs with the package's own prefix as CMAKE_INSTALL_PREFIX, so
# the files generated at install time name the path the package installs to.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${TARN_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${TARN_PACKAGE_PREFIX})
# What differs between the generators (stripping) is decided when cpack runs each of them.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack_generators.cmake)

# ---- Debian ----
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Spell checking in the pages' text fields needs a hunspell dictionary; which one is the user's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program stripped in tarn-desktop, its debug symbols in tarn-desktop-dbgsym (by build ID,
# under /usr/lib/debug/.build-id/, where gdb and debuginfod clients look).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Puts the AppArmor profile in place and takes it away again.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/apparmor/postinst
    ${CMAKE_SOURCE_DIR}/packaging/apparmor/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# ---- RPM, for Fedora and its kin ----
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# Installed where the Debian package installs, with the same files: no relocation, and none of
# rpmbuild's /usr/lib/.build-id links (there is no debuginfo package for them to lead to).
set(CPACK_PACKAGE_RELOCATABLE OFF)
# Beside the definition that drops those links, the RPM's header recommends a dictionary for
# spell checking as the .deb does: cpack 3.25 writes no Recommends of its own (and finds no weak
# tags in Debian's rpmbuild), so the line goes in with the definitions, before %description.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\nRecommends: hunspell-en-US")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_URL "${CPACK_PACKAGE_HOMEPAGE_URL}")
# rpmbuild would derive the requirements from the build machine's libraries, with Debian's names
# and symbol versions: Fedora's package names are written out instead, one for each library the
# programs link (the package test holds the two lists together), and the owner of the icon folders.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
set(CPACK_RPM_PACKAGE_REQUIRES
    "glibc >= 2.34, libstdc++ >= 12, libgcc, glib2 >= 2.72, gtk3 >= 3.22, atk >= 2.34, \
gdk-pixbuf2 >= 2.32, webkit2gtk4.1 >= 2.40, javascriptcoregtk4.1 >= 2.40, libsoup3 >= 3.0, libX11, \
libsodium >= 1.0.14, hicolor-icon-theme")
# The package owns its own folders only, not the shared ones it puts files in.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    ${TARN_PACKAGE_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}
    ${TARN_PACKAGE_PREFIX}/share/applications ${TARN_PACKAGE_PREFIX}/share/dbus-1
    ${TARN_PACKAGE_PREFIX}/share/dbus-1/services ${TARN_PACKAGE_PREFIX}/share/metainfo
    ${TARN_PACKAGE_PREFIX}/share/man ${TARN_PACKAGE_PREFIX}/share/man/man1
    ${TARN_PACKAGE_PREFIX}/share/icons ${TARN_PACKAGE_PREFIX}/share/icons/hicolor)
foreach(size IN LISTS icon_sizes)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       ${TARN_PACKAGE_PREFIX}/share/icons/hicolor/${size}
       ${TARN_PACKAGE_PREFIX}/share/icons/hicolor/${size}/apps)
endforeach()
include(CPack)
