# Run by cmake --install (and cpack): the manual pages made for the prefix
# being installed to, their paths (the programs, the sample board, the README)
# absolute under it, and installed to its manual directory. Each prefix has a
# directory of its own in the build, so that installs to two prefixes do not
# meet. Set before: VELMORA_PAGES_SOURCE, VELMORA_PAGES_MADE, VELMORA_VERSION
# and VELMORA_PAGES_DIRS (the bin, data, doc and man directories, each
# relative to the prefix or absolute). A package whose tree is installed
# elsewhere than where it will stand names that place in the environment's
# VELMORA_PAGES_PREFIX (cmake/CPackPerGenerator.cmake).
set(named "${CMAKE_INSTALL_PREFIX}")
if(DEFINED ENV{VELMORA_PAGES_PREFIX})
  set(named "$ENV{VELMORA_PAGES_PREFIX}")
endif()
set(dirs ${VELMORA_PAGES_DIRS})
foreach(kind BINDIR DATADIR DOCDIR MANDIR)
  list(POP_FRONT dirs dir)
  set(${kind} "${dir}")
  set(${kind}_HERE "${dir}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(${kind} "${named}/${dir}")
    set(${kind}_HERE "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endforeach()
set(VELMORA_BINDIR "${BINDIR}")
set(VELMORA_SAMPLEDIR "${DATADIR}/velmora/sample")
set(VELMORA_DOCDIR "${DOCDIR}")
string(MD5 made_key "${CMAKE_INSTALL_PREFIX}|${named}")
set(made "${VELMORA_PAGES_MADE}/${made_key}")
foreach(page velmora velsetup velsponsor)
  configure_file("${VELMORA_PAGES_SOURCE}/${page}.1.in" "${made}/${page}.1" @ONLY)
  file(INSTALL DESTINATION "${MANDIR_HERE}/man1" TYPE FILE FILES "${made}/${page}.1")
endforeach()
