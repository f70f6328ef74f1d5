# The player's download on Windows (`make package-windows`):
#   korval-launcher_<version>_windows-x64.zip
# with the stripped executable (the page and fonts are inside it) and under licenses/ the
# licence texts of what it carries. cmake/WindowsZip.cmake makes it from the settings written
# here, for the target and for the test that checks the zip.
set(KORVAL_ZIP_NAME korval-launcher_${KORVAL_VERSION}_windows-x64.zip)

# Each library linked in: the copyright record Debian ships with the package built from the
# very source the Windows build was cross-built from (scripts/windows-deps.sh installs them
# all); it holds the upstream licence texts, and names the long ones that follow it here.
set(doc /usr/share/doc)
set(KORVAL_ZIP_LICENSES
    "curl.txt=${doc}/libcurl4-openssl-dev/copyright"
    "openssl.txt=${doc}/libssl-dev/copyright"
    "libzip.txt=${doc}/libzip-dev/copyright"
    "zlib.txt=${doc}/libz-mingw-w64-dev/copyright"
    "re2.txt=${doc}/libre2-dev/copyright"
    "fmt.txt=${doc}/libfmt-dev/copyright"
    "nlohmann-json.txt=${doc}/nlohmann-json3-dev/copyright"
    "cpp-httplib.txt=${doc}/libcpp-httplib-dev/copyright"
    # winpthreads and the C runtime's start-up code, linked in by the compiler. (libstdc++ and
    # libgcc are under the GCC Runtime Library Exception, which asks for no notice.)
    "mingw-w64.txt=${doc}/mingw-w64-common/copyright"
    # OpenSSL's and RE2's licence, which their records name but do not spell out.
    "Apache-2.0.txt=/usr/share/common-licenses/Apache-2.0"
    "OFL-ChakraPetch.txt=${CMAKE_SOURCE_DIR}/ui/fonts/OFL-ChakraPetch.txt"
    "OFL-CinzelDecorative.txt=${CMAKE_SOURCE_DIR}/ui/fonts/OFL-CinzelDecorative.txt"
    # Which source versions those are.
    "library-versions.txt=${KORVAL_WINDOWS_DEPS}/versions.txt")

set(KORVAL_ZIP_SETTINGS ${CMAKE_BINARY_DIR}/packaging/windows-zip-settings.cmake)
file(GENERATE OUTPUT ${KORVAL_ZIP_SETTINGS} CONTENT
"set(EXE \"$<TARGET_FILE:korval-launcher>\")
set(STRIP \"${CMAKE_STRIP}\")
set(LICENSES \"${KORVAL_ZIP_LICENSES}\")
")

add_custom_target(package-zip
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${KORVAL_ZIP_SETTINGS} -DOUT=${CMAKE_BINARY_DIR}/${KORVAL_ZIP_NAME}
          -P ${CMAKE_SOURCE_DIR}/cmake/WindowsZip.cmake
  DEPENDS korval-launcher
  COMMENT "Packing ${KORVAL_ZIP_NAME}"
  VERBATIM)
