# DLLs that are not "known DLLs" of Windows are never load-time imports of our programs: the
# loader would look for them beside the program first, so a winhttp.dll that a browser once saved
# into the Downloads folder would run inside the launcher before its first line. Such DLLs are
# delay-loaded instead: the first call loads them, after the program has restricted DLL loading
# to the system folder (quarvel::restrictDllSearch, base/win/win32.h).
#
# Some known DLLs are delay-loaded too, for time: the sockets, COM and the shell, which the
# launcher's window does not use, so their loading (and that of what they import) waits for the
# workers instead of coming before the first paint.
#
# quarvel_delay_loaded(NAME) makes the target delayload_NAME: a delay-import library for NAME.dll
# built with dlltool from the exports of the toolchain's own import library, plus the delay-load
# helper. Link it instead of NAME (and before anything that links NAME itself).
# quarvel_dll_exports(NAME OUT) sets OUT to that list of exports.
if(NOT WIN32)
  return()
endif()

find_program(QUARVEL_DLLTOOL NAMES ${QUARVEL_MINGW}-dlltool dlltool REQUIRED)
find_program(QUARVEL_NM NAMES ${QUARVEL_MINGW}-nm nm REQUIRED)

function(quarvel_dll_exports name out)
  find_file(_implib_${name} lib${name}.a PATHS /usr/${QUARVEL_MINGW}/lib NO_DEFAULT_PATH REQUIRED)
  execute_process(COMMAND ${QUARVEL_NM} ${_implib_${name}}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list the exports of ${_implib_${name}}")
  endif()
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE " I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  set(${out} ${imports} PARENT_SCOPE)
endfunction()

function(quarvel_delay_loaded name)
  if(TARGET delayload_${name})
    return()
  endif()
  quarvel_dll_exports(${name} exports)
  list(JOIN exports "\n" lines)
  set(dir ${PROJECT_BINARY_DIR}/delayload)
  set(def ${dir}/${name}.def)
  set(lib ${dir}/lib${name}_delay.a)
  file(WRITE ${def} "LIBRARY ${name}.dll\nEXPORTS\n${lines}\n")
  if(NOT EXISTS ${lib} OR ${def} IS_NEWER_THAN ${lib})
    execute_process(
      COMMAND ${QUARVEL_DLLTOOL} --input-def ${def} --output-delaylib ${lib} --dllname ${name}.dll
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dlltool could not make the delay-import library of ${name}.dll")
    endif()
  endif()
  add_library(delayload_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(delayload_${name} PROPERTIES
    IMPORTED_LOCATION ${lib} INTERFACE_LINK_LIBRARIES delayimp)
endfunction()
