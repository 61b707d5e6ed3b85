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

# quarvel_test(NAME SOURCES a.cpp... [LIBS lib...] [LABELS l...])
# One GoogleTest executable; each test case becomes a CTest test (under Wine when
# cross-compiling, through the emulator).
function(quarvel_test name)
  if(NOT QUARVEL_TESTS OR QUARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(WIN32)
    set(_labels wine ${T_LABELS})
  else()
    set(_labels native ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 LABELS "${_labels}")
endfunction()
