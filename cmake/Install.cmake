# cmake --install: the three programs to bin/, a manual page each to
# share/man/man1/, the sample board to share/velmora/sample/ (read-only once
# installed: a sysop copies it; without the log a run of it in the tree
# left), the README to share/doc/velmora/ and, with the DOS build (or a
# cross build's VELMORA_HOST_BUILD), the DOS programs to share/velmora/dos/.
# cpack: a Debian package and a .tar.gz of that install, and the DOS
# distribution zip (the DOS programs, README.TXT and FILE_ID.DIZ as CR LF
# text), whose files belong to a component no full install takes.
include(GNUInstallDirs)

# Windows: velmora-VERSION-win64.zip, the three programs at the top, the
# sample board in sample\ and the README as README.TXT with CR LF.
if(WIN32)
  install(TARGETS velmora velsetup velsponsor RUNTIME DESTINATION .)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/sample/ DESTINATION sample PATTERN "*.log" EXCLUDE)
  configure_file(${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/dist/README.TXT @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/dist/README.TXT DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME velmora)
  set(CPACK_PACKAGE_FILE_NAME "velmora-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

install(TARGETS velmora velsetup velsponsor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages name the installed programs, sample and README where this
# install puts them: cmake/InstallPages.cmake makes them as the install runs,
# for the prefix it goes to (cmake --install --prefix, cpack's /usr).
install(CODE "set(VELMORA_PAGES_SOURCE \"${CMAKE_SOURCE_DIR}/man\")
set(VELMORA_PAGES_MADE \"${CMAKE_BINARY_DIR}/man\")
set(VELMORA_VERSION \"${VELMORA_VERSION}\")
set(VELMORA_PAGES_DIRS \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_DATADIR};${CMAKE_INSTALL_DOCDIR};${CMAKE_INSTALL_MANDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallPages.cmake)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/sample
        PATTERN "*.log" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB TGZ)
# A cross build takes the DOS programs from the build machine's own build.
if(VELMORA_DOS_PROGRAMS OR VELMORA_HOST_BUILD)
  set(dos_dir ${CMAKE_BINARY_DIR}/dos)
  if(NOT VELMORA_DOS_PROGRAMS)
    set(dos_dir ${VELMORA_HOST_BUILD}/dos)
  endif()
  set(dos_programs ${dos_dir}/VELMORA.COM ${dos_dir}/VELSETUP.COM ${dos_dir}/VELSPONS.COM)
  install(FILES ${dos_programs} DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/dos)
endif()
if(VELMORA_DOS_PROGRAMS)
  foreach(file README.TXT FILE_ID.DIZ)
    configure_file(${CMAKE_SOURCE_DIR}/dist/${file}.in ${CMAKE_BINARY_DIR}/dist/${file} @ONLY NEWLINE_STYLE CRLF)
  endforeach()
  install(FILES ${dos_programs} ${CMAKE_BINARY_DIR}/dist/README.TXT ${CMAKE_BINARY_DIR}/dist/FILE_ID.DIZ
          DESTINATION . COMPONENT dosdist EXCLUDE_FROM_ALL)
  list(APPEND CPACK_GENERATOR ZIP)
endif()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "the velmora developers")
set(CPACK_PACKAGE_CONTACT "the velmora developers <velmora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin-board door with a sponsor appeal, its setup and sponsor tools")
set(CPACK_PACKAGE_DESCRIPTION "velmora is a bulletin-board door: a board starts it for one caller; it reads
the board's drop file and shows the caller an appeal for contributions (or the
name of the sponsor who answered it). velsetup writes its configuration and
velsponsor its sponsor record. The DOS programs come along in share/velmora/dos.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackPerGenerator.cmake)
include(CPack)
