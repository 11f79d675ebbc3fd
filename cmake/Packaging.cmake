# Debian packages (`make package`, or `cpack -G DEB` in a build folder), one
# per component:
#   libzarn1     the shared library (its name follows the SONAME libzarn.so.1)
#   libzarn-dev  zarn.h and the other public headers, zarn.pc, the CMake package
#   zrn          the command-line toolkit with its private encoder library, its
#                manual page, bash completion and the file managers' thumbnailer
#   zarn-player  the desktop player with its manual page, desktop entry, icon,
#                MIME type and AppStream metainfo
# Depends come from dpkg-shlibdeps; every package carries the copyright file
# and a changelog. Also installs what belongs to a Linux desktop: manual
# pages, completion, thumbnailer and metainfo.

set(ZARN_DEB_MAINTAINER "The Zarn Player developers <maintainers@users.noreply.c-seed-a4882ab8.example>")
set(ZARN_DEB_SOURCE zarn)
set(ZARN_LIBRARY_PACKAGE libzarn${PROJECT_VERSION_MAJOR})

# ---- Files for a Linux desktop ----

# Manual pages are installed compressed (gzip -9n: no name or time inside, so
# the same page gives the same bytes).
find_program(ZARN_GZIP gzip REQUIRED)
function(zarn_install_man_page page component)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${ZARN_GZIP} -9nc ${page} > ${page}.gz
    DEPENDS ${page}
    COMMENT "Compressing ${name}")
  add_custom_target(zarn_man_page_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

if(TARGET zrn)
  # zrn(1), made from the built program's own help (cmake/zrn_man_page.cmake).
  set(ZARN_ZRN_MAN_PAGE ${PROJECT_BINARY_DIR}/man/zrn.1)
  add_custom_command(OUTPUT ${ZARN_ZRN_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DZRN=$<TARGET_FILE:zrn> -DOUTPUT=${ZARN_ZRN_MAN_PAGE}
            -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/zrn_man_page.cmake
    DEPENDS zrn ${PROJECT_SOURCE_DIR}/cmake/zrn_man_page.cmake
    COMMENT "Writing zrn(1) from zrn's help"
    VERBATIM)
  zarn_install_man_page(${ZARN_ZRN_MAN_PAGE} tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/zrn
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zarn.thumbnailer
    DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers COMPONENT tools)
endif()

if(TARGET zarn-player)
  configure_file(${PROJECT_SOURCE_DIR}/doc/zarn-player.1 ${PROJECT_BINARY_DIR}/man/zarn-player.1 @ONLY)
  zarn_install_man_page(${PROJECT_BINARY_DIR}/man/zarn-player.1 player)
  # The screenshot is doc/screenshot.png of this source tree (made by
  # scripts/make-screenshot); software centres fetch it from the web address
  # where the project publishes it, which AppStream requires.
  set(ZARN_SCREENSHOT_URL "https://zarn-player.invalid/screenshot.png" CACHE STRING
    "Where the AppStream metainfo says the player's screenshot (doc/screenshot.png) is published")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/zarn-player.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/zarn-player.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zarn-player.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT player)
endif()

# ---- Per-package documents: copyright and changelog ----

# The changelog's date is the last commit's, so that building the same source
# twice gives the same packages; "1970" outside a git checkout.
find_package(Git QUIET)
set(ZARN_DEB_DATE "Thu, 01 Jan 1970 00:00:00 +0000")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%aD
    OUTPUT_VARIABLE commit_date RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND NOT commit_date STREQUAL "")
    set(ZARN_DEB_DATE "${commit_date}")
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(ZARN_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ZARN_DEB_CHANGELOG}
  COMMAND ${ZARN_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${ZARN_DEB_CHANGELOG}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the packages' changelog")
add_custom_target(zarn_deb_changelog ALL DEPENDS ${ZARN_DEB_CHANGELOG})

# Each package's documents go to share/doc/<package>.
function(zarn_package_documents component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${ZARN_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# ---- CPack ----

set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "The Zarn Player developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZARN_DEB_MAINTAINER}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before every
# package's own synopsis, the first line of each description below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARN_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${ZARN_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zrn's encoder library is private to it (lib/zarn); libzarn comes from the
# library package built alongside.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/lib ${PROJECT_BINARY_DIR}/tools/encode)
# A package is built from the installed files, never by building first, so
# a test can package the build it runs in.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ZARN_PACKAGE_COMPONENTS library development)
zarn_package_documents(library ${ZARN_LIBRARY_PACKAGE})
zarn_package_documents(development libzarn-dev)
if(TARGET zrn)
  list(APPEND ZARN_PACKAGE_COMPONENTS tools)
  zarn_package_documents(tools zrn)
endif()
if(TARGET zarn-player)
  list(APPEND ZARN_PACKAGE_COMPONENTS player)
  zarn_package_documents(player zarn-player)
endif()
set(CPACK_COMPONENTS_ALL ${ZARN_PACKAGE_COMPONENTS})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZARN_LIBRARY_PACKAGE})
# The system's library cache is renewed by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file (and with it the ldconfig trigger) of each package with a
# versioned library: programs built against libzarn depend on this version
# or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Zarn Video codec library
libzarn reads Zarn Video movies (.zrn: one VP8 video track and Ogg Vorbis
audio tracks), decodes them on a worker thread of its own, plays their sound
through ALSA and hands out pictures as YUV planes or RGB, behind a flat C
interface.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzarn-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${ZARN_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Zarn Video codec library - development files
The C header zarn.h with zarn_results.h and zarn_handlers.h, the pkg-config
file zarn.pc and the CMake package (find_package(zarn) gives zarn::zarn) for
programs that use libzarn.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zrn)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Zarn Video command-line toolkit
zrn looks into, checks, decodes, plays and makes Zarn Video movies (.zrn),
moves their streams to and from WebM, IVF and Ogg, and writes the thumbnails
that file managers show for them.")

set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME zarn-player)
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION video)
set(CPACK_COMPONENT_PLAYER_DESCRIPTION "Zarn Video desktop player
Zarn Player plays Zarn Video movies (.zrn) on the desktop: the picture drawn
with OpenGL, the sound through ALSA, with play, pause, stop, a seeking
timeline, full screen and keyboard control.")
set(CPACK_DEBIAN_PLAYER_PACKAGE_RECOMMENDS zrn)
# dpkg-shlibdeps finds libzarn in the build, not yet in an installed package.
set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS "${ZARN_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})")

include(CPack)
