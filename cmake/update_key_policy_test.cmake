# Configure-time test of the update key policy: which default hosts count as this machine, and
# what configuring a player build without a key says. Run by CTest:
#   cmake -DSOURCE=<project root> -DWORK=<scratch folder> -P update_key_policy_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/QuarvelUpdateKeyPolicy.cmake)

set(failures "")
foreach(case IN ITEMS
    "localhost|TRUE" "LOCALHOST|TRUE" "localhost.|TRUE" "dev.localhost|TRUE" "127.0.0.1|TRUE"
    "127.10.0.3|TRUE" "::1|TRUE" "[::1]|TRUE"
    "play.example.org|FALSE" "localhost.example.org|FALSE" "127.0.0.1.example.org|FALSE"
    "128.0.0.1|FALSE" "203.0.113.7|FALSE" "notlocalhost|FALSE" "::2|FALSE")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 host)
  list(GET parts 1 want)
  quarvel_is_loopback_host("${host}" got)
  if(NOT got STREQUAL want)
    list(APPEND failures "${host}: loopback=${got}, expected ${want}")
  endif()
endforeach()

# The real project, configured as a player build without a key: refused early, naming both ways
# out. (The refusal comes before any subfolder is read, so this takes a few seconds.)
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G Ninja
          -DQUARVEL_DEFAULT_HOST=play.example.org -DQUARVEL_TESTS=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(rc EQUAL 0)
  list(APPEND failures "a player build without a key was configured")
endif()
foreach(needle IN ITEMS "QUARVEL_UPDATE_KEY=" "QUARVEL_UNSIGNED_UPDATES=ON" "play.example.org")
  string(FIND "${err}" "${needle}" at)
  if(at EQUAL -1)
    list(APPEND failures "the refusal does not name ${needle}: ${err}")
  endif()
endforeach()

# Release floors with a key: each floor left at 0 is named, and nothing is asked of a build
# without a key (the development and test builds).
foreach(case IN ITEMS
    "KEY|0|0|QUARVEL_LAUNCHER_RELEASE=;QUARVEL_MIN_GAME_RELEASE=" "KEY|0|7|QUARVEL_LAUNCHER_RELEASE="
    "KEY|7|0|QUARVEL_MIN_GAME_RELEASE=" "KEY|7|7|" "|0|0|")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 key)
  list(GET parts 1 launcher)
  list(GET parts 2 game)
  list(SUBLIST parts 3 -1 named)
  quarvel_release_floor_problem("${key}" "${launcher}" "${game}" problem)
  if(named STREQUAL "" AND NOT problem STREQUAL "")
    list(APPEND failures "key '${key}', floors ${launcher}/${game} refused: ${problem}")
  elseif(NOT named STREQUAL "" AND problem STREQUAL "")
    list(APPEND failures "key '${key}', floors ${launcher}/${game} accepted")
  endif()
  foreach(option IN ITEMS QUARVEL_LAUNCHER_RELEASE= QUARVEL_MIN_GAME_RELEASE=)
    string(FIND "${problem}" "${option}" at)
    list(FIND named "${option}" want)
    if((at EQUAL -1) AND NOT (want EQUAL -1))
      list(APPEND failures "floors ${launcher}/${game}: the refusal does not name ${option}")
    elseif(NOT (at EQUAL -1) AND (want EQUAL -1))
      list(APPEND failures "floors ${launcher}/${game}: the refusal names ${option}")
    endif()
  endforeach()
endforeach()

# The real project, configured as a player build with a key and the launcher's floor forgotten.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G Ninja
          -DQUARVEL_DEFAULT_HOST=play.example.org -DQUARVEL_TESTS=OFF
          -DQUARVEL_UPDATE_KEY=AAAA -DQUARVEL_MIN_GAME_RELEASE=2026121601
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(rc EQUAL 0)
  list(APPEND failures "a player build with a key and a launcher floor of 0 was configured")
endif()
string(FIND "${err}" "-DQUARVEL_LAUNCHER_RELEASE=" at)
if(at EQUAL -1)
  list(APPEND failures "the floor refusal does not name QUARVEL_LAUNCHER_RELEASE: ${err}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "update key policy:\n  ${text}")
endif()
message(STATUS "update key policy: all cases hold")
