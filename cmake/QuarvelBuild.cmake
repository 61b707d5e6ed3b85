# Compiler settings, third-party libraries and the test helper shared by every subsystem.

# Artwork must give the same pixels from every toolchain: no fused multiply-add, plain IEEE
# 64-bit evaluation in source order (x86-64 does its float maths in SSE2, so no excess precision).
add_compile_options(-Wall -Wextra -ffp-contract=off)

if(QUARVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # One static executable per program: no MinGW runtime DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Release programs carry no debug information (the static C++ runtime brings 1.6 MB of it)
  # and drop unreferenced sections; neither changes the code that runs.
  # -O2 rather than CMake's -O3 for the shipped Windows programs: the launcher is 170 KB smaller
  # (a player downloads it, and it updates itself over the network), and nothing it does is
  # bound by the compiler's loop work. The codec's speed is measured in the native trees.
  string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
  string(REPLACE "-O3" "-O2" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
  # Functions and data in sections of their own, so that --gc-sections can drop the unused ones
  # it is able to (on Windows, the linker drops only sections of inline and template code).
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options($<$<CONFIG:Release>:-s> -Wl,--gc-sections)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

find_package(Threads REQUIRED)
if(WIN32)
  # libz.dll.a sits beside libz.a; the import library would make us need zlib1.dll.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

# nlohmann/json is header-only. For MinGW we expose just its own folder, never /usr/include.
find_path(QUARVEL_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_quarvel_third ${CMAKE_BINARY_DIR}/third-party/include)
file(MAKE_DIRECTORY ${_quarvel_third})
file(CREATE_LINK ${QUARVEL_NLOHMANN_DIR}/nlohmann ${_quarvel_third}/nlohmann SYMBOLIC)
add_library(quarvel_json INTERFACE)
target_include_directories(quarvel_json SYSTEM INTERFACE ${_quarvel_third})

# GoogleTest: the native package, or the packaged sources built with our toolchain.
if(QUARVEL_TESTS AND NOT QUARVEL_FUZZ)
  enable_testing()
  include(GoogleTest)
  if(WIN32)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# A program that a release ships: installed flat into the release folder (dist/linux,
# dist/win64) and one of the programs the "programs" target builds.
function(quarvel_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY QUARVEL_PROGRAMS ${target})
endfunction()

# Windows programs run under Wine through cmake/wine-run; a program that shows windows gets a
# virtual display of its own for each run (cmake/with_display.sh), whatever runs beside it.
set(QUARVEL_WINE_ON_OWN_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${CMAKE_CROSSCOMPILING_EMULATOR})
set(QUARVEL_FRESH_PREFIX ${CMAKE_CURRENT_LIST_DIR}/fresh_prefix.sh)

# Test programs that need other built programs beside them, where they find them: TARGET is
# built after PROGRAMS, which are copied next to it.
function(quarvel_copy_beside target)
  foreach(program ${ARGN})
    add_dependencies(${target} ${program})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${program}>
              $<TARGET_FILE_DIR:${target}>)
  endforeach()
endfunction()

# quarvel_test(NAME SOURCES a.cpp... [LIBS lib...] [LABELS l...] [BESIDE program...]
#              [RUNS program...] [OWN_DISPLAY])
# One GoogleTest executable; each test case becomes a CTest test (under Wine when
# cross-compiling, through the emulator). BESIDE: programs of another folder copied next to it;
# RUNS: programs it finds where they are built, built before it; OWN_DISPLAY: its cases make
# windows (Windows only). Under Wine a case whose process ends without any result of
# the test framework is run once more and listed in <build>/wine-retries.log.
function(quarvel_test name)
  if(NOT QUARVEL_TESTS OR QUARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "OWN_DISPLAY" "" "SOURCES;LIBS;LABELS;BESIDE;RUNS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  quarvel_copy_beside(${name} ${T_BESIDE})
  if(T_RUNS)
    add_dependencies(${name} ${T_RUNS})
  endif()
  set(_env "")
  set(_lock "")
  if(WIN32)
    set(_labels wine ${T_LABELS})
    set(_env QUARVEL_RETRY_LOG=${CMAKE_BINARY_DIR}/wine-retries.log)
    if(T_OWN_DISPLAY)
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${QUARVEL_WINE_ON_OWN_DISPLAY})
      # Every Wine program of the prefix shares one desktop, whatever its X display, and so one
      # foreground window: tests that make windows take turns.
      set(_lock wine_desktop)
    endif()
  else()
    set(_labels native ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 LABELS "${_labels}" ENVIRONMENT "${_env}" RESOURCE_LOCK "${_lock}")
endfunction()

# quarvel_program_test(NAME SOURCES a.cpp... [LIBS lib...] [BESIDE program...] [RUNS program...]
#                      [DEFINITIONS d...] [FRESH_PREFIX])
# A GoogleTest program that drives built Windows programs end to end under Wine, on a display of
# its own: one CTest test NAME for the whole program NAME_test, under the lock
# "quarvel_launcher" that every test starting the launcher takes, so no two of them meet at its
# single-instance guard, and the lock "wine_desktop" of every test that makes windows. BESIDE:
# programs of another folder copied next to it; RUNS: programs it finds where they are built,
# built before it. FRESH_PREFIX: the program runs in a Wine prefix, with a HOME, made for this
# run alone (cmake/fresh_prefix.sh; the first start of a prefix takes a while), so it needs
# neither lock. Windows only.
function(quarvel_program_test name)
  if(NOT QUARVEL_TESTS OR QUARVEL_FUZZ OR NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(T "FRESH_PREFIX" "" "SOURCES;LIBS;BESIDE;RUNS;DEFINITIONS" ${ARGN})
  set(target ${name}_test)
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
  quarvel_copy_beside(${target} ${T_BESIDE})
  if(T_RUNS)
    add_dependencies(${target} ${T_RUNS})
  endif()
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${QUARVEL_WINE_ON_OWN_DISPLAY})
  if(T_FRESH_PREFIX)
    add_test(NAME ${name}
      COMMAND ${QUARVEL_FRESH_PREFIX} ${CMAKE_CURRENT_BINARY_DIR}/${name}-prefix
              ${QUARVEL_WINE_ON_OWN_DISPLAY} $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  else()
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES
      RESOURCE_LOCK "quarvel_launcher;wine_desktop" TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS wine
    ENVIRONMENT QUARVEL_RETRY_LOG=${CMAKE_BINARY_DIR}/wine-retries.log)
endfunction()
