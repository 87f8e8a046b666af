# `cmake --install`: the program, and on Linux its desktop entry and icon in the usual
# share folders, so that menus and task bars show the same picture as its windows.
include(GNUInstallDirs)
install(TARGETS orvelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
    # The guard of followed commands is looked for beside the program.
    install(TARGETS orvelle-guard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(UNIX AND NOT APPLE)
    install(FILES ${CMAKE_SOURCE_DIR}/dist/orvelle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/src/ui/icons/app.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME orvelle.svg)
endif()
