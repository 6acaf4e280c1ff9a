# The rooms (top-level folders) of the tree and the order they stand in.
# Fails when an #include runs from a room to one that is not below it, when
# a folder holds C or C++ sources but has no place in the order, or when a
# file of the Qt-free engine (engine/, the lowest room, so that it includes
# only its own files) includes Qt or hidapi.
#
#   cmake -DSOURCE_DIR=<tree> -P checklayers.cmake
#
# One entry per layer, lowest first; rooms in one entry are peers and may
# not include each other. A room includes its own files and those of the
# layers below it.
#   engine    the protocol engine, plain C++ without Qt or hidapi: CRC,
#             packets, exchanges, image header, rules, catalogue, USB ids
#   firmware  the image readers for Qt code (never the device link)
#   device    the device link over hidapi, the unit lock
#   sim       the emulated unit, which speaks the device's packets
#   ui ctl tools packaging   the window, rx330ctl and the image tool; ctl's
#             demo and the tools stand on sim at most, never on the window;
#             the Windows installer's helper reads the lock folder's rights
#             from device
#   app web   the program entries over the window, and the web updater,
#             which shows the window's texts
#   tests     every test, over all of the above
#   bench     benchmarks, which share the tests' support code
set(RX_LAYERS
  "engine"
  "firmware"
  "device"
  "sim"
  "ui ctl tools packaging"
  "app web"
  "tests"
  "bench"
)
# Names that the build generates (forms, moc files, the udev rule's line of
# cmake/udevrule.cmake): never in the tree.
set(RX_GENERATED_INCLUDE "^(ui_[^/]*\\.h|[^/]*\\.moc|moc_[^/]*\\.cpp|udevruleline\\.h)$")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<tree>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Each room's layer.
set(level 0)
set(rooms "")
foreach(layer IN LISTS RX_LAYERS)
  string(REPLACE " " ";" members "${layer}")
  foreach(room IN LISTS members)
    set(level_${room} ${level})
    list(APPEND rooms ${room})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(faults "")

# Every folder with C or C++ sources has a place. In a git checkout the
# folders are those of the files git tracks or would track (.gitignore'd
# build trees, the package build's copy of the tree among them, are not the
# tree's code); elsewhere every folder but build trees.
set(rooms_with_code "")
find_program(RX_GIT git)
set(listed FALSE)
if(RX_GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${RX_GIT} -C "${SOURCE_DIR}" ls-files --cached --others --exclude-standard
                          -- "*.h" "*.cpp" "*.c"
                  OUTPUT_VARIABLE tracked RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0)
    set(listed TRUE)
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(file IN LISTS tracked)
      if(file MATCHES "/node_modules/")
        continue()
      endif()
      if(file MATCHES "^([^/.][^/]*)/")
        list(APPEND rooms_with_code "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
endif()
if(NOT listed)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${child}" OR child MATCHES "^(\\.|build)"
       OR EXISTS "${SOURCE_DIR}/${child}/CMakeCache.txt")
      continue()
    endif()
    file(GLOB_RECURSE code RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${child}/*.h" "${SOURCE_DIR}/${child}/*.cpp"
         "${SOURCE_DIR}/${child}/*.c")
    list(FILTER code EXCLUDE REGEX "/node_modules/")
    if(code)
      list(APPEND rooms_with_code "${child}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES rooms_with_code)
foreach(child IN LISTS rooms_with_code)
  if(NOT DEFINED level_${child})
    list(APPEND faults "${child}/ holds sources but has no place in the layers")
  endif()
endforeach()

# The sources of the rooms, and the files of each name (for includes found
# through an include path rather than written with their room).
set(sources "")
foreach(room IN LISTS rooms)
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${room}/*.h" "${SOURCE_DIR}/${room}/*.cpp"
       "${SOURCE_DIR}/${room}/*.c")
  list(FILTER found EXCLUDE REGEX "/node_modules/")
  list(APPEND sources ${found})
endforeach()
foreach(file IN LISTS sources)
  get_filename_component(name "${file}" NAME)
  string(MAKE_C_IDENTIFIER "${name}" key)
  list(APPEND named_${key} "${file}")
endforeach()

set(includeCount 0)
foreach(file IN LISTS sources)
  string(REGEX MATCH "^[^/]+" room "${file}")
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    math(EXPR includeCount "${includeCount} + 1")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"].*" "\\1;\\2" parts "${line}")
    list(GET parts 0 kind)
    list(GET parts 1 name)
    if(kind STREQUAL "<")
      if(room STREQUAL "engine" AND name MATCHES "^Q|hidapi")
        list(APPEND faults "${file}: the engine includes <${name}> (it is plain C++, without Qt or hidapi)")
      endif()
      continue()
    endif()
    # Quoted: beside the file, from the tree's root, or the one file of that name.
    get_filename_component(base "${name}" NAME)
    string(MAKE_C_IDENTIFIER "${base}" key)
    if(EXISTS "${SOURCE_DIR}/${folder}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}/${name}")
      file(RELATIVE_PATH target "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/${name}")
    elseif(EXISTS "${SOURCE_DIR}/${name}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${name}")
      set(target "${name}")
    elseif(NOT name MATCHES "/" AND DEFINED named_${key})
      list(LENGTH named_${key} count)
      if(count GREATER 1)
        list(APPEND faults "${file}: \"${name}\" names ${count} files (${named_${key}}); write its folder")
        continue()
      endif()
      set(target "${named_${key}}")
    elseif(base MATCHES "${RX_GENERATED_INCLUDE}")
      continue()
    else()
      list(APPEND faults "${file}: \"${name}\" is no file of the tree")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" targetRoom "${target}")
    if(targetRoom STREQUAL room)
      continue()
    endif()
    if(NOT DEFINED level_${targetRoom})
      list(APPEND faults "${file}: includes ${target}, in ${targetRoom}/, which has no place in the layers")
    elseif(NOT level_${targetRoom} LESS level_${room})
      list(APPEND faults "${file}: ${room}/ includes ${target}, but ${targetRoom}/ is not below ${room}/")
    endif()
  endforeach()
endforeach()

if(includeCount EQUAL 0)
  list(APPEND faults "no include found in ${SOURCE_DIR}: the check reads nothing")
endif()
if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " text "${faults}")
  string(REPLACE ";" " < " order "${RX_LAYERS}")
  message(FATAL_ERROR "${count} fault(s) against the layers ${order}:\n  ${text}")
endif()
list(LENGTH sources fileCount)
message(STATUS "layers hold: ${includeCount} includes in ${fileCount} files")
