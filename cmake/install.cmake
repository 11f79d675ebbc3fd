# `cmake --install`: the player, zrn with its encoder library, libzarn with
# its headers, its pkg-config file and its CMake package, the desktop entry
# with its icon and the .zrn MIME type, the README. Every installed program finds its libraries
# relative to itself, so the installed tree works from any prefix and can be
# moved.
include(CMakePackageConfigHelpers)

# Private libraries (zrn's encoders) live in a folder of their own, away
# from the linker's search path.
set(ZARN_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zarn)
set(ZARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zarn)

# Components, one Debian package each (cmake/Packaging.cmake): library,
# development, tools (zrn) and player.
install(TARGETS zarn EXPORT zarnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(FILES ${ZARN_PUBLIC_HEADER_PATHS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarn COMPONENT development)

# The prefix is found from the file's own place, so any --prefix works.
file(RELATIVE_PATH ZARN_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zarn.pc.in ${PROJECT_BINARY_DIR}/zarn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zarn.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# find_package(zarn) gives the imported target zarn::zarn.
install(EXPORT zarnTargets NAMESPACE zarn:: FILE zarnTargets.cmake
  DESTINATION ${ZARN_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zarnConfig.cmake
  INSTALL_DESTINATION ${ZARN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zarnConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zarnConfig.cmake ${PROJECT_BINARY_DIR}/zarnConfigVersion.cmake
  DESTINATION ${ZARN_INSTALL_CMAKEDIR} COMPONENT development)

if(TARGET zrn)
  set_target_properties(zrn PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZARN_INSTALL_PRIVATE_LIBDIR}")
  install(TARGETS zrn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(TARGETS zarn_encode LIBRARY DESTINATION ${ZARN_INSTALL_PRIVATE_LIBDIR} COMPONENT tools
    NAMELINK_SKIP)
endif()

if(TARGET zarn-player)
  set_target_properties(zarn-player PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS zarn-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT player)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/zarn-player.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT player)
  # The .zrn type, so that file managers offer the player for it.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/zarn-player-mime.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME zarn-player.xml COMPONENT player)
  install(FILES ${PROJECT_SOURCE_DIR}/res/zarn-player.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps COMPONENT player)
endif()
# The player's About box links the README from here.
if(TARGET zarn-player)
  set(ZARN_README_COMPONENT player)
else()
  set(ZARN_README_COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${ZARN_README_COMPONENT}
  OPTIONAL)
include(${PROJECT_SOURCE_DIR}/cmake/Packaging.cmake)
