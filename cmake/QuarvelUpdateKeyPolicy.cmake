# Whether a build may ship a launcher that installs unsigned updates (see the top CMakeLists).
#
# A default host on loopback ("localhost", a name under ".localhost", 127.x.x.x, ::1) is a
# development, test or demo build and may go without a key; any other host needs
# QUARVEL_UPDATE_KEY, or QUARVEL_UNSIGNED_UPDATES=ON as an explicit, loudly warned opt-out.

# Sets OUT to TRUE when HOST names this machine only.
function(quarvel_is_loopback_host HOST OUT)
  string(TOLOWER "${HOST}" host)
  string(REGEX REPLACE "^\\[(.*)\\]$" "\\1" host "${host}")
  string(REGEX REPLACE "\\.$" "" host "${host}")
  if(host STREQUAL "localhost" OR host MATCHES "\\.localhost$" OR host STREQUAL "::1"
     OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    set(${OUT} TRUE PARENT_SCOPE)
  else()
    set(${OUT} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(quarvel_check_update_key_policy)
  if(NOT QUARVEL_UPDATE_KEY STREQUAL "")
    return()
  endif()
  quarvel_is_loopback_host("${QUARVEL_DEFAULT_HOST}" local)
  if(local)
    return()
  endif()
  if(QUARVEL_UNSIGNED_UPDATES)
    message(WARNING
      "QUARVEL_UNSIGNED_UPDATES=ON: this launcher (default host ${QUARVEL_DEFAULT_HOST}) downloads "
      "the game and its own updates over plain HTTP and runs them after checking only a hash that "
      "the same connection sent. Anyone who can change that traffic can run any program on every "
      "player's machine. Build with -DQUARVEL_UPDATE_KEY=<public key> for players.")
    return()
  endif()
  message(FATAL_ERROR
    "QUARVEL_DEFAULT_HOST=${QUARVEL_DEFAULT_HOST} is not this machine, and no update key is set: "
    "the launcher would run whatever a network attacker sends it. Either pin a key with "
    "-DQUARVEL_UPDATE_KEY=<public key> (quarvel-sign keygen KEY.pem prints it), or, knowing what "
    "that allows, opt out with -DQUARVEL_UNSIGNED_UPDATES=ON.")
endfunction()

# A build with a key names the releases it starts from: with a floor of 0, a fresh install would
# take the oldest release ever signed under that key, which anyone on the network path can replay.
# Sets OUT to the refusal's text, or to "" when the floors are fine. (The tests' throwaway key,
# QuarvelTestKey.cmake, is not QUARVEL_UPDATE_KEY: the tests choose the floors they exercise.)
function(quarvel_release_floor_problem key launcher_release min_game_release out)
  set(${out} "" PARENT_SCOPE)
  if(key STREQUAL "")
    return()
  endif()
  set(missing "")
  if(launcher_release STREQUAL "0")
    list(APPEND missing
      "-DQUARVEL_LAUNCHER_RELEASE=<the release number this launcher's statement names>")
  endif()
  if(min_game_release STREQUAL "0")
    list(APPEND missing
      "-DQUARVEL_MIN_GAME_RELEASE=<the release number of the game this launcher is built for>")
  endif()
  if(missing)
    list(JOIN missing " and " options)
    string(CONCAT text
      "QUARVEL_UPDATE_KEY is set but a release floor is 0: a fresh install would accept the oldest "
      "release ever signed with that key, so anyone on the network path could replay it. Set "
      "${options}.")
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

function(quarvel_check_release_floors)
  quarvel_release_floor_problem("${QUARVEL_UPDATE_KEY}" "${QUARVEL_LAUNCHER_RELEASE}"
                                "${QUARVEL_MIN_GAME_RELEASE}" problem)
  if(problem)
    message(FATAL_ERROR "${problem}")
  endif()
endfunction()
