# Fails unless the Windows program EXE imports at load time only Windows' "known DLLs".
#
# A DLL outside that list is looked for beside the program first, before the program's first
# line runs: started from a Downloads folder that holds a winhttp.dll a browser once saved there,
# the program would run it. Such DLLs are delay-loaded instead (cmake/QuarvelDelayLoad.cmake),
# after quarvel::restrictDllSearch. A MinGW runtime or zlib DLL (not part of Windows at all)
# fails here too: we ship single executables.
#
#   cmake -DOBJDUMP=<objdump> -DEXE=<program.exe> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11 (those of
# them a program of ours could import), and ntdll, which every process has mapped already.
set(known_dlls
  advapi32 comdlg32 gdi32 imm32 kernel32 msvcrt ntdll ole32 oleaut32 psapi rpcrt4 setupapi shcore
  shell32 shlwapi user32 ws2_32)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(foreign "")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  list(APPEND names ${base})
  if(NOT base IN_LIST known_dlls)
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} imports DLLs at load time that are not known DLLs (delay-load "
    "them, see cmake/QuarvelDelayLoad.cmake): ${foreign}")
endif()
list(JOIN names " " text)
message(STATUS "${EXE}: imports only known DLLs: ${text}")
