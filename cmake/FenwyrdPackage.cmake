# The Debian package, made by tools/package.sh with `cpack -G DEB` in a build of its own.
include(GNUInstallDirs)

set(FENWYRD_MAINTAINER "Fenwyrd developers <fenwyrd@users.noreply.github.com>")

# Debian's change log and copyright, which every package carries in its documentation folder.
# The release day at noon UTC, so the date is the same wherever and whenever it is built.
execute_process(COMMAND date -u -R -d "${FENWYRD_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE FENWYRD_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
find_program(FENWYRD_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${FENWYRD_GZIP} -9 -n -c ${changelog} > ${changelog}.gz
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenwyrd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FENWYRD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace duplicate files by verified hard links")
# Lines under 80 characters, as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "Fenwyrd finds the files in a folder tree whose content is identical (same\n"
    "size, then the same SHA-256 digest) and replaces every duplicate by a hard\n"
    "link to one kept copy, so every path stays in place while the content is\n"
    "stored once. Each replacement is atomic and verified by comparing file\n"
    "identities, and a file that changed after it was compared is never replaced.\n"
    "\n"
    "The package holds the window (fenwyrd), in Traditional Chinese, and its\n"
    "command-line front end (fenwyrd-cli) for scripts and servers. Every run keeps\n"
    "a journal, from which fenwyrd-cli --undo makes the replaced paths independent\n"
    "files again.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/fenwyrd/fenwyrd")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window is in Traditional Chinese: without a CJK font it shows no text at all. Noto CJK
# first, whose TC faces fontconfig chooses for zh-TW; the others are smaller and also draw it.
# dpkg-shlibdeps' libraries are added to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-arphic-uming | fonts-wqy-microhei")
# Chinese texts for Qt's own buttons.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
