# Windows resources for every program we ship: the application icon (generated at build time by
# our own artwork code), the manifest and the version information.
#
#   include(QuarvelResources)
#   quarvel_windows_resources(<target> DESCRIPTION "<one line, ASCII>" [GUI])
#
# Does nothing outside the Windows tree, so it can be called unconditionally. GUI marks the
# program as a windowed (subsystem:windows) executable; without it, it stays a console program.
# Safe to include from several folders: it only defines functions and paths.
#
# A shipped program without its icon, manifest or version is a broken build, so anything missing
# (the resource script or manifest, or a tree without the quarvel_app_icon target) stops the
# configure step with an error rather than giving a bare executable.

set(QUARVEL_RES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../launcher/res)
cmake_path(NORMAL_PATH QUARVEL_RES_SOURCE_DIR)
# The icon file every executable embeds: the mascot at 16, 32, 48 and 256 pixels.
set(QUARVEL_APP_ICON ${CMAKE_BINARY_DIR}/res/quarvel.ico)
set(QUARVEL_APP_ICON_SIZES 16 32 48 256)

if(WIN32)
  enable_language(RC)
endif()

# Generates QUARVEL_APP_ICON by running <generator> (a build of quarvel-art that carries no
# resources itself, which would need the icon first), through Wine when cross-compiling.
# Defines the target quarvel_app_icon. Called once, by tools/art.
function(quarvel_app_icon_from generator)
  get_filename_component(_dir ${QUARVEL_APP_ICON} DIRECTORY)
  get_filename_component(_name ${QUARVEL_APP_ICON} NAME)
  add_custom_command(
    OUTPUT ${QUARVEL_APP_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    # A relative output name: the path means the same to a Windows program under Wine.
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${generator}> ico ${_name}
            ${QUARVEL_APP_ICON_SIZES}
    WORKING_DIRECTORY ${_dir}
    DEPENDS ${generator}
    COMMENT "Rendering the application icon"
    VERBATIM)
  add_custom_target(quarvel_app_icon DEPENDS ${QUARVEL_APP_ICON})
endfunction()

function(_quarvel_require_app_icon)
  if(NOT TARGET quarvel_app_icon)
    get_property(_users GLOBAL PROPERTY QUARVEL_RESOURCE_USERS)
    message(FATAL_ERROR "the application icon target quarvel_app_icon is not defined (tools/art "
                        "makes it), so these programs would have no icon: ${_users}")
  endif()
endfunction()

function(quarvel_windows_resources target)
  cmake_parse_arguments(R "GUI" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT R_DESCRIPTION)
    message(FATAL_ERROR "quarvel_windows_resources(${target}): DESCRIPTION is required")
  endif()
  foreach(_file app.rc.in app.manifest common_controls.manifest)
    if(NOT EXISTS ${QUARVEL_RES_SOURCE_DIR}/${_file})
      message(FATAL_ERROR
        "quarvel_windows_resources(${target}): ${QUARVEL_RES_SOURCE_DIR}/${_file} is missing")
    endif()
  endforeach()
  # The icon target is made by tools/art, which may be configured after the caller: check once
  # the whole tree is read.
  get_property(_checking GLOBAL PROPERTY QUARVEL_APP_ICON_CHECK)
  if(NOT _checking)
    set_property(GLOBAL PROPERTY QUARVEL_APP_ICON_CHECK ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quarvel_require_app_icon)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARVEL_RESOURCE_USERS ${target})
  get_target_property(_out ${target} OUTPUT_NAME)
  if(NOT _out)
    set(_out ${target})
  endif()
  # Values for app.rc.in; a double quote inside an RC string is written twice.
  string(REPLACE "\"" "\"\"" QUARVEL_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(QUARVEL_RC_NAME ${_out})
  set(QUARVEL_RC_FILENAME ${_out}${CMAKE_EXECUTABLE_SUFFIX})
  set(QUARVEL_RC_ICON ${QUARVEL_APP_ICON})
  set(QUARVEL_RC_MANIFEST ${QUARVEL_RES_SOURCE_DIR}/app.manifest)
  set(QUARVEL_RC_CONTROLS_MANIFEST ${QUARVEL_RES_SOURCE_DIR}/common_controls.manifest)
  set(QUARVEL_RC_VERSION_MAJOR ${Quarvel_VERSION_MAJOR})
  set(QUARVEL_RC_VERSION_MINOR ${Quarvel_VERSION_MINOR})
  set(QUARVEL_RC_VERSION_PATCH ${Quarvel_VERSION_PATCH})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${QUARVEL_RES_SOURCE_DIR}/app.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  set_source_files_properties(${_rc} PROPERTIES
    OBJECT_DEPENDS "${QUARVEL_APP_ICON};${QUARVEL_RC_MANIFEST};${QUARVEL_RC_CONTROLS_MANIFEST}")
  add_dependencies(${target} quarvel_app_icon)
  if(R_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  # Every program we ship must run on a bare Windows: check what it imports.
  if(QUARVEL_TESTS AND NOT QUARVEL_FUZZ)
    add_test(NAME ${target}.imports_only_system_dlls
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:${target}>
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_imports.cmake)
    set_tests_properties(${target}.imports_only_system_dlls PROPERTIES LABELS "win64")
  endif()
endfunction()
