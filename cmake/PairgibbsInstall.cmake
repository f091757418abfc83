# Installation: the two samplers with their soname links, the public header,
# the pairgibbs tool, the licence, a CMake package and pkg-config files (the
# host toolkit installs itself into the same package, see host/). Every
# installed path is relative to the prefix, so the installed tree can be
# moved. Licence: MIT, in LICENSE, installed to share/doc/pairgibbs.
include(CMakePackageConfigHelpers)

set(PAIRGIBBS_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pairgibbs CACHE STRING
  "Where the CMake package files go, relative to the prefix")
set(PAIRGIBBS_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
  "Where the pkg-config files go, relative to the prefix")

install(TARGETS pairtally pairscore
  EXPORT pairgibbs-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT devel)
install(FILES ${PROJECT_SOURCE_DIR}/include/pairgibbs.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The package files say where the licence is, relative to the prefix.
set(PAIRGIBBS_LICENSE_FILE ${CMAKE_INSTALL_DOCDIR}/LICENSE)

if(TARGET pairgibbs)
  # The tool finds the samplers in ../lib beside itself; the relative
  # runpath covers any library it links directly.
  file(RELATIVE_PATH pairgibbs_bin_to_lib
    /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(pairgibbs PROPERTIES
    INSTALL_RPATH "$ORIGIN/${pairgibbs_bin_to_lib}")
  install(TARGETS pairgibbs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT runtime)
  # The replicate-study driver finds the tool beside itself.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/replicate-study.sh
    DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME pairgibbs-replicate-study
    COMPONENT runtime)
endif()

install(EXPORT pairgibbs-targets
  NAMESPACE pairgibbs::
  DESTINATION ${PAIRGIBBS_CMAKEDIR}
  COMPONENT devel)
# The config file finds the toolkit's dependencies only when it is installed.
if(TARGET pairgibbs_host)
  set(PAIRGIBBS_WITH_HOST TRUE)
else()
  set(PAIRGIBBS_WITH_HOST FALSE)
endif()
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/pairgibbs-config.cmake.in
  ${PROJECT_BINARY_DIR}/pairgibbs-config.cmake
  INSTALL_DESTINATION ${PAIRGIBBS_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR
    PAIRGIBBS_LICENSE_FILE)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/pairgibbs-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/pairgibbs-config.cmake
  ${PROJECT_BINARY_DIR}/pairgibbs-config-version.cmake
  DESTINATION ${PAIRGIBBS_CMAKEDIR} COMPONENT devel)

# pkg-config: ${pcfiledir} makes the prefix follow the file wherever the
# tree is moved to.
file(RELATIVE_PATH pairgibbs_pc_to_prefix
  /prefix/${PAIRGIBBS_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" pairgibbs_pc_to_prefix "${pairgibbs_pc_to_prefix}")
foreach(lib pairtally pairscore)
  if(lib STREQUAL "pairtally")
    set(pairgibbs_pc_what "posterior tallies of the status pairs")
  else()
    set(pairgibbs_pc_what "complete-data scores of the cell probabilities")
  endif()
  set(pairgibbs_pc_lib ${lib})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pairgibbs-lib.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
endforeach()
# The umbrella: both samplers by one name.
configure_file(${CMAKE_CURRENT_LIST_DIR}/pairgibbs.pc.in
  ${PROJECT_BINARY_DIR}/pkgconfig/pairgibbs.pc @ONLY)
foreach(pc pairtally pairscore pairgibbs)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${PAIRGIBBS_PKGCONFIGDIR} COMPONENT devel)
endforeach()
