# Packs the player's Windows zip (see WindowsPackage.cmake):
#   cmake -DSETTINGS=<build>/packaging/windows-zip-settings.cmake -DOUT=file.zip -P WindowsZip.cmake
# The zip appears whole under OUT or not at all.
include(${SETTINGS})
get_filename_component(OUT ${OUT} ABSOLUTE)
set(stage ${OUT}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/licenses)

# Without its debug information the executable is a fraction of the build's size.
execute_process(COMMAND ${STRIP} --strip-all -o ${stage}/korval-launcher.exe ${EXE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot strip ${EXE}")
endif()

foreach(entry IN LISTS LICENSES)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 from)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "the licence text ${from} is missing (scripts/windows-deps.sh installs its package)")
  endif()
  file(COPY_FILE ${from} ${stage}/licenses/${name})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT}.part --format=zip korval-launcher.exe licenses
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${stage})
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
file(RENAME ${OUT}.part ${OUT})
message(STATUS "packed ${OUT}")
