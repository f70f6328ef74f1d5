# The Windows executable's resources: the icon made from packaging/icons, the version record
# and the application manifest, compiled by windres. Sets out to the list of sources.
function(korval_windows_resources out)
  set(dir ${CMAKE_BINARY_DIR}/generated/windows)
  file(GLOB pngs ${CMAKE_SOURCE_DIR}/packaging/icons/org.korval.Launcher-*.png)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT ${dir}/korval-launcher.ico
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-ico.py ${dir}/korval-launcher.ico ${pngs}
    DEPENDS ${pngs} ${CMAKE_SOURCE_DIR}/scripts/make-ico.py
    COMMENT "Making the icon")
  set(KORVAL_VERSION_QUAD "${KORVAL_VERSION}.0")
  string(REPLACE "." "," KORVAL_VERSION_COMMAS "${KORVAL_VERSION_QUAD}")
  set(KORVAL_ICO ${dir}/korval-launcher.ico)
  set(KORVAL_MANIFEST ${dir}/korval-launcher.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/korval-launcher.manifest ${KORVAL_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/korval-launcher.rc.in ${dir}/korval-launcher.rc @ONLY)
  set_source_files_properties(${dir}/korval-launcher.rc PROPERTIES
    OBJECT_DEPENDS "${dir}/korval-launcher.ico;${KORVAL_MANIFEST}")
  set(${out} ${dir}/korval-launcher.rc ${dir}/korval-launcher.ico PARENT_SCOPE)
endfunction()
