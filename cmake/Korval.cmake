# The project's build functions.
#
# Every folder of src/ is one static library, korval_<folder>, that sees only its own headers
# and those of the folders it names in DEPS: each library's include root holds one link,
# <folder> -> src/<folder>, so an include of a folder that is not a dependency does not build.
# Dependencies are PRIVATE, so a library lists every folder it includes from.

set(KORVAL_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)

# The heavy headers nearly every unit reaches (JSON, fmt, the standard containers, and in the
# tests GoogleTest) are parsed once per target instead of once per unit: a fresh build spends
# most of its time reading them otherwise.
option(KORVAL_PCH "precompile the shared heavy headers" ON)
set(KORVAL_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h> <algorithm> <atomic> <chrono>
    <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <string>
    <string_view> <thread> <vector>)

function(korval_precompile target)
  if(KORVAL_PCH AND NOT CMAKE_CROSSCOMPILING)
    target_precompile_headers(${target} PRIVATE ${KORVAL_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# One precompiled header built once for every library (each built its own before, at the cost
# of three units apiece). It is compiled with the flags every library gets from korval_base:
# fmt's definitions and -pthread.
if(KORVAL_PCH AND NOT CMAKE_CROSSCOMPILING)
  add_library(korval_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_anchor.cpp)
  target_link_libraries(korval_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  korval_precompile(korval_pch)
endif()

function(korval_shared_precompile target)
  if(TARGET korval_pch)
    target_precompile_headers(${target} REUSE_FROM korval_pch)
  endif()
endfunction()

# korval_module(name SOURCES a.cpp... [POSIX x_posix.cpp...] [WINDOWS x_windows.cpp...]
#               [DEPS folder...] [LIBS target...] [POSIX_LIBS target...] [WINDOWS_LIBS lib...]
#               [PUBLIC_LIBS target...] [PIC])
# Only the current platform's files and libraries are used. PIC: position-independent code, for
# a library that also goes into a loadable module.
function(korval_module name)
  cmake_parse_arguments(M "PIC" "" "SOURCES;POSIX;WINDOWS;DEPS;LIBS;POSIX_LIBS;WINDOWS_LIBS;PUBLIC_LIBS"
                        ${ARGN})
  set(sources ${M_SOURCES})
  if(WIN32)
    list(APPEND sources ${M_WINDOWS})
    list(APPEND M_LIBS ${M_WINDOWS_LIBS})
  else()
    list(APPEND sources ${M_POSIX})
    list(APPEND M_LIBS ${M_POSIX_LIBS})
  endif()
  add_library(korval_${name} STATIC ${sources})
  korval_include_root(korval_${name} ${name})
  foreach(dep ${M_DEPS})
    target_link_libraries(korval_${name} PRIVATE korval_${dep})
  endforeach()
  target_link_libraries(korval_${name} PRIVATE ${M_LIBS} PUBLIC ${M_PUBLIC_LIBS})
  if(M_PIC)
    # The shared precompiled header is built for the executable's code: GCC refuses it here.
    set_target_properties(korval_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    korval_shared_precompile(korval_${name})
  endif()
  # Units compiled in batches of eight: the shared templates are instantiated once per batch.
  set_target_properties(korval_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# The include root of one folder of src/ (the folder itself may be nested: "server").
function(korval_include_root target folder)
  set(root ${KORVAL_INCLUDE_ROOT}/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type korval_${folder} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(korval_${folder} INTERFACE ${root})
  else()
    target_include_directories(korval_${folder} PUBLIC ${root})
  endif()
endfunction()

# Linux: a program that loads the launcher's modules (korval-window.so, korval-desktop.so), which
# take the launcher's own functions from it. It exports those functions for their use, sits
# beside them (they are found relative to the executable), and they are built with it.
set(KORVAL_MODULE_HOST_LIST ${CMAKE_CURRENT_LIST_DIR}/module_host.list)
function(korval_module_host target)
  target_link_options(${target} PRIVATE -Wl,--dynamic-list=${KORVAL_MODULE_HOST_LIST})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KORVAL_MODULE_HOST_LIST})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(${target} korval-window korval-desktop)
endfunction()

# korval_tests(name DEPS folder... [LIBS target...]): tests/<name>/*_test.cpp and
# *_support.cpp (with its *_support_posix.cpp / *_support_windows.cpp) as the test program
# <name>_tests, linked with the named folders' libraries, the shared test support and GoogleTest.
function(korval_tests name)
  cmake_parse_arguments(T "" "" "DEPS;LIBS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/tests/${name})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_support.cpp
                                           ${dir}/*_support_posix.cpp ${dir}/*_support_windows.cpp)
  korval_windows_ready(test_sources)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  foreach(dep ${T_DEPS})
    target_link_libraries(${name}_tests PRIVATE korval_${dep})
  endforeach()
  target_link_libraries(${name}_tests PRIVATE korval_test_support ${T_LIBS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET devrealm)
    add_dependencies(${name}_tests devrealm)
  endif()
  korval_test_build_speed(${name}_tests)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The same as the shared test support's, whose precompiled header the tests reuse.
  target_compile_definitions(${name}_tests PRIVATE
    KORVAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KORVAL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KORVAL_HOST_BINARY_DIR="${KORVAL_HOST_BUILD}")
  if(WIN32)
    # Run beside the Linux build's tests by `make test`: named and labelled apart from them.
    set(platform TEST_PREFIX "windows:" PROPERTIES LABELS windows-${name})
  else()
    set(platform PROPERTIES LABELS ${name})
    # The keyring, the folder chooser and the display modes come from the desktop module, which
    # a test program loads as the launcher does.
    korval_module_host(${name}_tests)
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    ${platform} TIMEOUT 300)
endfunction()

# Test programs compile their units in batches (one unit of six test files: GoogleTest's and
# the JSON library's templates are then instantiated once per batch, not once per file) on the
# one precompiled header that the shared test support builds for all of them.
set(KORVAL_TEST_PCH_HEADERS <gtest/gtest.h> <fstream>)
function(korval_test_build_speed target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  if(KORVAL_PCH AND NOT CMAKE_CROSSCOMPILING)
    target_precompile_headers(${target} REUSE_FROM korval_test_support)
  endif()
  korval_test_code(${target})
endfunction()

# Test code is compiled for a quick build rather than a quick run: -Og compiles a GoogleTest
# unit in about half the time of -O2 and keeps the warnings that need the optimizer. The code
# under test keeps the build's own optimisation. The shared test support uses it too, as its
# precompiled header must be built with the same flags as the units that read it.
function(korval_test_code target)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# Keeps the test sources of this platform: x_windows_test.cpp only on Windows, and on Windows
# none that uses the fixtures written for POSIX alone (forked children, the test realm's
# processes, the virtual display) or the POSIX system headers.
function(korval_windows_ready var)
  set(kept)
  foreach(file ${${var}})
    if(WIN32)
      if(file MATCHES "_posix(_test)?\\.cpp$")
        continue()
      endif()
      file(STRINGS ${file} posix_fixtures REGEX
           "#include \"(support/)?(child_process|nginx_fixture|running_launcher|fake_portal|virtual_display|logon_realm|sync_support|devrealm_support)\\.h\"")
      file(STRINGS ${file} posix_headers REGEX "#include <(sys/|unistd|poll|signal|dirent|fcntl|pwd|spawn|stdlib)")
      if(posix_fixtures OR posix_headers OR file MATCHES "/support/(fake_portal|logon_realm|nginx_fixture|running_launcher)\\.cpp$")
        continue()
      endif()
    elseif(file MATCHES "_windows(_test)?\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${file})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# The page (ui/) compiled into a library: one generated source with every file's bytes.
function(korval_embed_ui target)
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_ui.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${out} -DWINDOWS=${WIN32}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedUi.cmake
    DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedUi.cmake
    COMMENT "Embedding ui/")
  target_sources(${target} PRIVATE ${out})
  # The page's bytes change with every edit of ui/: never batched with code.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
