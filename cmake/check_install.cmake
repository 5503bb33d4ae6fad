# Installs the build BUILD into a temporary prefix and checks what a desktop needs is there.
# cmake -DBUILD=<build folder> -P check_install.cmake
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/brenvik share/applications/brenvik.desktop share/icons/hicolor/16x16/apps/brenvik.png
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
# Its images travel inside it: nothing of them is installed beside it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "XDG_CONFIG_HOME=${prefix}/config"
                        "${prefix}/bin/brenvik" self-check
                OUTPUT_VARIABLE checked RESULT_VARIABLE failed)
if(failed OR EXISTS "${prefix}/share/brenvik/icons")
  message(FATAL_ERROR "the installed program does not carry its images: ${checked}")
endif()
file(REMOVE_RECURSE "${prefix}")
