# Read by cpack once for each generator: the ZIP is the DOS distribution, the
# dosdist component alone, its files at the top as a DOS sysop unpacks them.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL dosdist)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_ARCHIVE_DOSDIST_FILE_NAME "velmora-${CPACK_PACKAGE_VERSION}-dos")
endif()
# The Debian package's programs are stripped, as Debian's own are (their
# symbols and debugging data stay in the build).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_STRIP_FILES ON)
endif()
# The .tar.gz is the install's tree, to be unpacked as a prefix: its manual
# pages name /usr/local (the staging directory cpack installs it to is no
# place a sysop has); cmake/InstallPages.cmake takes the prefix from here.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(ENV{VELMORA_PAGES_PREFIX} /usr/local)
else()
  unset(ENV{VELMORA_PAGES_PREFIX})
endif()
