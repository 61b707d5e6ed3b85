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

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "update key policy:\n  ${text}")
endif()
message(STATUS "update key policy: all cases hold")
