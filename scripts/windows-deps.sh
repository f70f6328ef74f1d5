#!/usr/bin/env bash
# Cross-builds the Windows build's libraries from Debian's own source packages.
#
# Debian packages only zlib for MinGW-w64, so curl (Schannel TLS), OpenSSL (libcrypto),
# libzip, RE2, fmt and GoogleTest are built here from the very source versions the Linux
# build links against, fetched with `apt-get source` so apt checks them against its signed
# indices; nlohmann-json and cpp-httplib are installed as headers. The result is a prefix of
# static libraries cached outside the clone, keyed by those versions and this script:
#   ${XDG_CACHE_HOME:-~/.cache}/korval/windows-deps/<key>
# A filled cache makes this script print the prefix and do nothing else.
#
# Usage: scripts/windows-deps.sh [--print-prefix]
#   KORVAL_JOBS  parallel compile jobs (default 2); the builds run at the lowest priority.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KORVAL_JOBS:-2}
host=x86_64-w64-mingw32

# The Linux build's development package of each library, and so the source package to build.
linux_packages=(libcurl4-openssl-dev libssl-dev libzip-dev libre2-dev libfmt-dev
                libgtest-dev nlohmann-json3-dev libcpp-httplib-dev)
tool_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev
               cmake ninja-build make perl python3 unicode-data pkg-config)

log() { echo "windows-deps: $*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
  done
}

install_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Bump when a library's build recipe below changes: the cache key changes with it.
recipe=1

# "source-package=version" of each library: the source of the version apt installs for the
# Linux build (its candidate), so both builds use the same code. A mirror keeps only the newest
# sources of a release, so an older installed version may no longer be fetchable.
source_versions() {
  apt-cache show --no-all-versions "${linux_packages[@]}" | awk '
    /^Package:/ { src = ""; srcver = "" }
    /^Source:/  { src = $2; if ($3 != "") { srcver = $3; gsub(/[()]/, "", srcver) } }
    /^Version:/ { ver = $2 }
    /^$/        { if (pkg_done == 0) print (src != "" ? src : "?") "=" (srcver != "" ? srcver : ver); pkg_done = 1 }
    /^Package:/ { pkg_done = 0 }
    END         { if (pkg_done == 0) print (src != "" ? src : "?") "=" (srcver != "" ? srcver : ver) }'
}

# The cache key: the source versions, the cross compiler and the recipe.
cache_key() {
  { source_versions
    dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    echo "recipe $recipe"
  } | sha256sum | cut -c1-16
}

# A deb-src entry for the suites the machine installs from, so `apt-get source` finds the
# sources of the installed versions (security and point-release updates included).
ensure_deb_src() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx 'Sources'; then
    return 0
  fi
  log "adding a deb-src entry for Debian 12 (bookworm)"
  as_root tee /etc/apt/sources.list.d/korval-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  as_root apt-get update -qq
}

# Unpacks one source package into $work and prints its folder. The wanted version first; when
# the mirror no longer serves it (security updates replace their sources), the newest of the
# release that it does serve.
fetch_source() {
  local spec=$1 name=${1%%=*} version
  for version in "${1#*=}" $(apt-cache showsrc --only-source "$name" 2>/dev/null |
                             sed -n 's/^Version: //p' | sort -V -r); do
    rm -rf "${work:?}/$name"-* "${work:?}/$name"_*
    if (cd "$work" && apt-get source -qq --only-source "$name=$version" >/dev/null 2>&1); then
      [ "$version" = "${1#*=}" ] || log "$spec is no longer served; using $name=$version"
      echo "$name=$version" >>"$prefix/versions.txt"
      find "$work" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n1
      return 0
    fi
  done
  log "apt-get source $spec failed"
  return 1
}

# A CMake toolchain for the libraries themselves: the project's own, pointed at the prefix.
write_toolchain() {
  cat >"$work/toolchain.cmake" <<EOF
include($here/cmake/mingw-w64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH $prefix)
EOF
}

cmake_build() {
  local src=$1; shift
  local build=$src/build-$host
  nice -n 19 cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; return 1; }
  nice -n 19 cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; return 1; }
}

build_openssl() {
  local src=$1
  # libcrypto only (hashes, HMAC, big numbers, randomness): TLS is Schannel's through curl.
  (cd "$src" &&
    nice -n 19 perl Configure mingw64 --cross-compile-prefix="$host-" \
      --prefix="$prefix" --libdir=lib no-shared no-module no-dso no-tests \
      no-engine no-legacy no-ssl no-tls no-dtls no-comp no-ui-console \
      no-capieng no-padlockeng no-afalgeng >"$src.log" 2>&1 &&
    nice -n 19 make -j "$jobs" build_generated >>"$src.log" 2>&1 &&
    nice -n 19 make -j "$jobs" libcrypto.a >>"$src.log" 2>&1) ||
    { tail -n 40 "$src.log" >&2; return 1; }
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp -r "$src/include/openssl" "$prefix/include/"
  cp "$src/libcrypto.a" "$prefix/lib/"
  local version; version=$(sed -n 's/^version=//p' "$src/VERSION.dat" 2>/dev/null || true)
  cat >"$prefix/lib/pkgconfig/libcrypto.pc" <<EOF
prefix=$prefix
Name: OpenSSL-libcrypto
Description: OpenSSL cryptography library
Version: ${version:-3}
Libs: -L\${prefix}/lib -lcrypto
Libs.private: -lws2_32 -lgdi32 -lcrypt32 -lbcrypt
Cflags: -I\${prefix}/include
EOF
}

build_curl() {
  cmake_build "$1" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DENABLE_MANUAL=OFF
}

build_libzip() {
  cmake_build "$1" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

# Debian's RE2 sources leave out the generated Unicode tables; they are made from the
# unicode-data package, as Debian's own build does.
build_re2() {
  local src=$1
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc) ||
    { log "cannot generate RE2's Unicode tables"; return 1; }
  cmake_build "$src" -DRE2_BUILD_TESTING=OFF
}
build_fmtlib() { cmake_build "$1" -DFMT_DOC=OFF -DFMT_TEST=OFF; }
build_googletest() { cmake_build "$1" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }
build_nlohmann-json3() { cmake_build "$1" -DJSON_BuildTests=OFF -DJSON_Install=ON; }

# cpp-httplib as its single header.
build_cpp-httplib() {
  mkdir -p "$prefix/include"
  cp "$1/httplib.h" "$prefix/include/"
}

main() {
  install_packages "${tool_packages[@]}" "${linux_packages[@]}"
  local root=${XDG_CACHE_HOME:-$HOME/.cache}/korval/windows-deps
  prefix=$root/$(cache_key)
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    return 0
  fi
  ensure_deb_src
  # A run that was stopped goes on where it was: each finished library leaves a mark.
  mkdir -p "$prefix/.built"
  work=$(mktemp -d "$root/work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  write_toolchain
  local spec name src
  for spec in $(source_versions); do
    [ -f "$prefix/.built/$spec" ] && continue
    name=${spec%%=*}
    log "building $spec"
    src=$(fetch_source "$spec")
    "build_$name" "$src"
    rm -rf "$src"
    touch "$prefix/.built/$spec"
  done
  sort -u -o "$prefix/versions.txt" "$prefix/versions.txt"
  touch "$prefix/.complete"
  log "ready: $prefix"
  echo "$prefix"
}

main "$@"
