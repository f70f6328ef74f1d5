# korval_library(): every .cpp under src/ except main.cpp and the Windows port's *_windows.cpp
# files, as the static library korval.
function(korval_library)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/src/core/main\\.cpp$")
  configure_file(${CMAKE_SOURCE_DIR}/src/base/build_settings.h.in
                 ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
  add_library(korval STATIC ${sources})
  target_include_directories(korval PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(korval PUBLIC
    CURL::libcurl OpenSSL::Crypto nlohmann_json::nlohmann_json fmt::fmt Threads::Threads
    PkgConfig::RE2 PkgConfig::LIBZIP PkgConfig::SECRET PkgConfig::GTK PkgConfig::WEBKIT
    PkgConfig::HTTPLIB PkgConfig::XRANDR)
  if(EXISTS ${CMAKE_SOURCE_DIR}/ui)
    korval_embed_ui(korval)
  endif()
endfunction()

# korval_tests(name): tests/<name>/*_test.cpp as the test program <name>_tests.
function(korval_tests name)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*_test.cpp
                                           ${CMAKE_SOURCE_DIR}/tests/${name}/*_support.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name}_tests ${test_sources})
  target_link_libraries(${name}_tests PRIVATE korval GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared fixtures (tests/support/*.cpp: the test realm, nginx) and the programs they start.
  korval_test_support()
  if(TARGET korval_test_support)
    target_link_libraries(${name}_tests PRIVATE korval_test_support)
  endif()
  add_dependencies(${name}_tests devrealm)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name}_tests PRIVATE
    KORVAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KORVAL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()

# The page (ui/) compiled into the executable: one generated source with every file's bytes.
function(korval_embed_ui target)
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_ui.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedUi.cmake
    DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedUi.cmake
    COMMENT "Embedding ui/")
  target_sources(${target} PRIVATE ${out})
endfunction()

# korval_test_support(): tests/support/*.cpp once, as a library every test program links.
function(korval_test_support)
  if(TARGET korval_test_support)
    return()
  endif()
  file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  if(NOT support_sources)
    return()
  endif()
  add_library(korval_test_support STATIC ${support_sources})
  target_link_libraries(korval_test_support PUBLIC korval GTest::gtest)
  target_include_directories(korval_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(korval_test_support PRIVATE
    KORVAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KORVAL_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
