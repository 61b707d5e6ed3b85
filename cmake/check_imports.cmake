# Fails unless the Windows program EXE imports only DLLs that every Windows installation has.
# We ship single executables: a MinGW runtime or zlib DLL would be missing on a player's machine
# (Wine happens to carry some of them, so running the tests under Wine would not notice).
#
#   cmake -DOBJDUMP=<objdump> -DEXE=<program.exe> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 imm32 kernel32 msvcrt ntdll ole32 oleaut32
  rpcrt4 secur32 shell32 shlwapi user32 userenv uxtheme version winhttp winmm ws2_32)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(foreign "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  if(NOT base IN_LIST system_dlls AND NOT base MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} needs DLLs that are not part of Windows: ${foreign}")
endif()
list(LENGTH lines n)
message(STATUS "${EXE}: ${n} system DLLs imported, nothing else")
