# Read by cpack once for each generator: the ZIP is the DOS distribution, the
# dosdist component alone, its files at the top as a DOS sysop unpacks them.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL dosdist)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_ARCHIVE_DOSDIST_FILE_NAME "velmora-${CPACK_PACKAGE_VERSION}-dos")
endif()
