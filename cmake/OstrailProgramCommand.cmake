# SPDX-License-Identifier: GPL-3.0-or-later
# The command that starts a program of this build: the program itself, or,
# when cross-compiling with an emulator (qemu-user), a small script that
# starts it through the emulator. The manual pages (help2man runs the
# program's --help) and every test that starts a program use it, so the
# cross build makes its pages and runs its tests on the build machine
# without binfmt_misc, where starting the program itself fails (exit 127).

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(OSTRAIL_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(OSTRAIL_EMULATOR "")
endif()

# Sets OUT_VAR to the command (one path) that starts TARGET.
function(ostrail_program_command target out_var)
  if(NOT OSTRAIL_EMULATOR)
    set(${out_var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(words)
  foreach(word IN LISTS OSTRAIL_EMULATOR ITEMS "$<TARGET_FILE:${target}>")
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND words "'${word}' ")
  endforeach()
  # Named as the program, so what names itself by argv[0] (help2man's page
  # title, usage lines) reads the same as natively.
  set(script ${CMAKE_BINARY_DIR}/emulated/${target})
  set(${out_var} ${script} PARENT_SCOPE)
  get_property(written GLOBAL PROPERTY ostrail_emulated_${target})
  if(written)
    return()
  endif()
  set_property(GLOBAL PROPERTY ostrail_emulated_${target} TRUE)
  file(GENERATE OUTPUT ${script}
       CONTENT "#!/bin/sh\n# ${target}, built for ${CMAKE_SYSTEM_PROCESSOR}, started through the emulator.\nexec ${words}\"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
