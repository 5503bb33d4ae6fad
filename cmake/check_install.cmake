# Installs the build BUILD into a temporary prefix and checks what a desktop needs is there.
# cmake -DBUILD=<build folder> -P check_install.cmake
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/brenvik share/brenvik/icons/appicon.png share/brenvik/icons/s3nav_mkdir.png
        share/applications/brenvik.desktop share/icons/hicolor/16x16/apps/brenvik.png
        share/doc/Brenvik/ICONS-CREDITS.txt)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "${file} is missing from the installed program")
  endif()
endforeach()
file(STRINGS "${prefix}/share/applications/brenvik.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=brenvik")
  message(FATAL_ERROR "the launcher runs \"${exec}\"")
endif()
execute_process(COMMAND "${prefix}/bin/brenvik" --version OUTPUT_VARIABLE version RESULT_VARIABLE failed)
if(failed OR NOT version MATCHES "^Brenvik ")
  message(FATAL_ERROR "the installed program does not run: ${version}")
endif()
file(REMOVE_RECURSE "${prefix}")
