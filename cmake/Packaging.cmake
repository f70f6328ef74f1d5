# What `cmake --install` puts on a Linux desktop, and the Debian package made of it
# (`make package`). Only the launcher, its modules and its desktop files: the page is
# inside the executable, and tests, the test realm and tools stay in the build.
include(GNUInstallDirs)

set(KORVAL_APP_ID org.korval.Launcher)
set(KORVAL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS korval-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The modules go beside the executable, where the launcher looks for them.
install(TARGETS korval-window korval-desktop LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORVAL_PACKAGING_DIR}/${KORVAL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The metainfo names this build's version; its release date follows SOURCE_DATE_EPOCH when set.
string(TIMESTAMP KORVAL_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${KORVAL_PACKAGING_DIR}/${KORVAL_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/packaging/${KORVAL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${KORVAL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the page's SVG, and PNGs drawn from it once (rsvg-convert) for desktops that want them.
set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/ui/icon.svg DESTINATION ${icons}/scalable/apps RENAME ${KORVAL_APP_ID}.svg)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${KORVAL_PACKAGING_DIR}/icons/${KORVAL_APP_ID}-${size}.png
          DESTINATION ${icons}/${size}x${size}/apps RENAME ${KORVAL_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korval-launcher)
set(CPACK_PACKAGE_VERSION ${KORVAL_VERSION})
set(CPACK_PACKAGE_VENDOR "Korval")
set(CPACK_PACKAGE_CONTACT "Korval <support@${KORVAL_REALM_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher and patcher of the Korval World of Warcraft realm")
set(CPACK_PACKAGE_DESCRIPTION
    "Installs, updates and repairs the World of Warcraft 3.3.5a client for the Korval realm, checks the account with the realm and starts the game through Wine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${KORVAL_REALM_HOST}/")
# Debian 12's names of the libraries the launcher links; Wine runs the game, so it is only
# recommended: the launcher installs and updates the client without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libgcc-s1, libstdc++6, libcurl4, libssl3, libre2-9, libzip4, libfmt9, libcpp-httplib0.11, libglib2.0-0, libgtk-3-0, libwebkit2gtk-4.1-0, libjavascriptcoregtk-4.1-0, libsecret-1-0, libx11-6, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
include(CPack)
