# Installation, and the Debian package: cpack -G DEB in a build folder. script/package builds
# one in Release with the flags Debian's own packages are built with.

set(vellumbraSummary "test window for a Qt translucent background switched at run time")

# Both toolkit lines install the same files, so each line is a package of its own name:
# "vellumbra" for Qt 6, "vellumbra-qt5" for Qt 5.15, and only one of them can be installed.
if(QT_MAJOR_VERSION EQUAL 6)
    set(vellumbraPackage ${PROJECT_NAME})
    set(vellumbraOtherPackage ${PROJECT_NAME}-qt5)
    set(vellumbraToolkit "Qt 6")
    set(vellumbraOtherToolkit "Qt 5.15")
else()
    set(vellumbraPackage ${PROJECT_NAME}-qt5)
    set(vellumbraOtherPackage ${PROJECT_NAME})
    set(vellumbraToolkit "Qt 5.15")
    set(vellumbraOtherToolkit "Qt 6")
endif()

# The changelog's latest entry names the version being built.
set(vellumbraChangelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vellumbraChangelog}")
file(READ "${vellumbraChangelog}" changelogHead LIMIT 200)
string(REGEX MATCH "^[^\n]*" changelogHead "${changelogHead}")
if(NOT changelogHead MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with '${changelogHead}', "
                        "not with an entry for ${PROJECT_NAME} ${PROJECT_VERSION}")
endif()

install(TARGETS vellumbra
    BUNDLE DESTINATION .
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
    # A stripped install (--strip, and so every package) also drops the compilers' version
    # notes, which the C runtime's start files bring in whatever we compile with.
    find_program(VELLUMBRA_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
    if(VELLUMBRA_OBJCOPY)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${VELLUMBRA_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vellumbra>\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()")
    endif()

    install(FILES data/vellumbra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES data/vellumbra.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES data/org.example.vellumbra.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # Documentation goes where Debian looks for it: the folder named after the package, the
    # changelog of a native package as changelog.gz, compressed without name or time stamp.
    set(vellumbraDocDir ${CMAKE_INSTALL_DATADIR}/doc/${vellumbraPackage})
    find_program(VELLUMBRA_GZIP gzip REQUIRED)
    set(docFolder "${PROJECT_BINARY_DIR}/doc")
    add_custom_command(OUTPUT "${docFolder}/changelog.gz"
        COMMAND ${CMAKE_COMMAND} -E copy "${vellumbraChangelog}" "${docFolder}/changelog"
        COMMAND "${VELLUMBRA_GZIP}" -9nf "${docFolder}/changelog"
        DEPENDS "${vellumbraChangelog}"
        COMMENT "Compressing the changelog"
        VERBATIM)
    set(docFiles "${docFolder}/changelog.gz")
    install(FILES "${docFolder}/changelog.gz" packaging/copyright DESTINATION ${vellumbraDocDir})

    # The manual page, data/vellumbra.1.in, with the version and the date of the changelog's
    # latest entry filled in.
    option(VELLUMBRA_MANPAGE "Install the manual page" ON)
    if(VELLUMBRA_MANPAGE)
        file(STRINGS "${vellumbraChangelog}" changelogTrailer REGEX "^ -- " LIMIT_COUNT 1)
        if(NOT changelogTrailer MATCHES ", ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
            message(FATAL_ERROR "packaging/changelog: no date in '${changelogTrailer}'")
        endif()
        set(year ${CMAKE_MATCH_3})
        set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
        list(FIND months "${CMAKE_MATCH_2}" month)
        math(EXPR month "${month} + 1")
        math(EXPR day "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^([0-9])$" "0\\1" month "${month}")
        string(REGEX REPLACE "^([0-9])$" "0\\1" day "${day}")
        set(vellumbraManualDate "${year}-${month}-${day}")
        configure_file(data/vellumbra.1.in "${docFolder}/vellumbra.1" @ONLY)
        add_custom_command(OUTPUT "${docFolder}/vellumbra.1.gz"
            COMMAND "${VELLUMBRA_GZIP}" -9nkf "${docFolder}/vellumbra.1"
            DEPENDS "${docFolder}/vellumbra.1"
            COMMENT "Compressing the manual page"
            VERBATIM)
        list(APPEND docFiles "${docFolder}/vellumbra.1.gz")
        install(FILES "${docFolder}/vellumbra.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    add_custom_target(vellumbra_docs ALL DEPENDS ${docFiles})
endif()

set(CPACK_PACKAGE_NAME ${vellumbraPackage})
set(CPACK_PACKAGE_VENDOR "The vellumbra developers")
set(CPACK_PACKAGE_CONTACT "The vellumbra developers <vellumbra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${vellumbraSummary} (${vellumbraToolkit})")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Vellumbra shows one frameless, always-on-top 400x200 window covered by a\n"
    "semi-transparent light-green picture, with two group boxes and a button.\n"
    "The button, or a right-button release on the window, switches the window's\n"
    "background to per-pixel translucency while it is shown, so that the desktop\n"
    "shows through; the second time it ends the program. It is for seeing how the\n"
    "toolkit draws group boxes over a translucent background, under X11 window\n"
    "managers and compositors and under Wayland.\n"
    "\n"
    "This package is built against ${vellumbraToolkit}. The package ${vellumbraOtherPackage} is the\n"
    "same program built against ${vellumbraOtherToolkit}; only one of the two can be installed.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries come from dpkg-shlibdeps; the platform plugins are loaded at run time, so it
# cannot see them. Qt 6 ships the X11 one apart from its GUI library, Qt 5 inside it.
if(QT_MAJOR_VERSION EQUAL 6)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
else()
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qtwayland5")
endif()
# The same files in both packages: installing one removes the other (Conflicts), taking over
# its files (Replaces). The Qt 5.15 package also answers for "vellumbra" wherever another
# package asks for the program.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${vellumbraOtherPackage})
set(CPACK_DEBIAN_PACKAGE_REPLACES ${vellumbraOtherPackage})
if(NOT vellumbraPackage STREQUAL PROJECT_NAME)
    set(CPACK_DEBIAN_PACKAGE_PROVIDES "${PROJECT_NAME} (= ${PROJECT_VERSION})")
endif()
include(CPack)
