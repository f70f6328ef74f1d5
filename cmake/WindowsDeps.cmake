# The libraries of the Windows build: the static ones that scripts/windows-deps.sh cross-built
# into KORVAL_WINDOWS_DEPS, under the target names the Linux build's finds give them, so the
# folders' CMakeLists.txt are the same for both.
if(NOT KORVAL_WINDOWS_DEPS)
  message(FATAL_ERROR "KORVAL_WINDOWS_DEPS is not set: run scripts/windows-deps.sh (make windows does)")
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${KORVAL_WINDOWS_DEPS})
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(libzip REQUIRED CONFIG)
find_package(re2 REQUIRED CONFIG)

# libcrypto's own needs on Windows: sockets, the certificate store, the system's randomness.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip ZLIB::ZLIB bcrypt)
# cpp-httplib as its header alone; it starts Winsock itself.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${KORVAL_WINDOWS_DEPS}/include)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)

# Windows 10 is the oldest host: its APIs (long paths, per-monitor DPI) are used directly.
# _POSIX_THREAD_SAFE_FUNCTIONS: MinGW's localtime_r and gmtime_r, which the shared code uses.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS)
# One self-contained program: the C++ runtime and the threads library are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# windres, for the executable's icon, version record and manifest.
enable_language(RC)
