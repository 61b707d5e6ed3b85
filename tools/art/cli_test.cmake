# End-to-end run of the built quarvel-art (natively, or a Windows build through EMULATOR):
# exit statuses, one-line errors, whole files only, and a Cyrillic path.
#
#   cmake -DART=<program> [-DEMULATOR=<runner>] -DWORK=<scratch folder> -P cli_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)

# run(<expected status> <args...>): runs the program in WORK; sets `err` to its stderr.
function(run expected)
  execute_process(COMMAND ${EMULATOR} ${ART} ${ARGN}
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status ERROR_VARIABLE stderr OUTPUT_VARIABLE stdout)
  if(NOT "${status}" STREQUAL "${expected}")
    message(SEND_ERROR "quarvel-art ${ARGN}: status ${status}, expected ${expected}; stderr: ${stderr}")
  endif()
  set(err "${stderr}" PARENT_SCOPE)
endfunction()

function(expect_bytes file offset count hex)
  file(READ ${WORK}/${file} got OFFSET ${offset} LIMIT ${count} HEX)
  if(NOT got STREQUAL hex)
    message(SEND_ERROR "${file} at ${offset}: ${got}, expected ${hex}")
  endif()
endfunction()

# Successes.
run(0 icon 32 a.png)
expect_bytes(a.png 0 16 89504e470d0a1a0a0000000d49484452)
run(0 ico b.ico 32)
expect_bytes(b.ico 0 8 0000010001002020)
# The icon file's single image is exactly the PNG that `icon 32` wrote.
file(READ ${WORK}/a.png png HEX)
file(READ ${WORK}/b.ico ico_png OFFSET 22 HEX)
if(NOT png STREQUAL ico_png)
  message(SEND_ERROR "ico b.ico 32 does not embed the bytes of icon 32")
endif()
run(0 header 460 190 "Баннер «ночь».png")
expect_bytes("Баннер «ночь».png" 24 2 0802)  # 8 bits, colour type 2: the banner is opaque
run(0 ico Значок.ico)
expect_bytes(Значок.ico 0 14 0000010004001010000001002000)
# Writing again replaces the file.
run(0 icon 16 a.png)
file(READ ${WORK}/a.png png16 HEX)
if(png16 STREQUAL png)
  message(SEND_ERROR "icon 16 a.png did not replace the earlier file")
endif()

# Bad usage: status 2; a failed write: status 1. Either way exactly one line "error: ..." on
# stderr that names the problem, and no output file.
foreach(case
    "2|missing command"
    "2|unknown command|frob|c.png"
    "2|missing arguments|icon|32"
    "2|size \"0\"|icon|0|c.png"
    "2|size \"-3\"|icon|-3|c.png"
    "2|from 1 to 4096|icon|40000|c.png"
    "2|size \"12x\"|icon|12x|c.png"
    "2|height \"x\"|header|460|x|c.png"
    "2|from 1 to 256|ico|c.png|512"
    "1|cannot write|icon|16|missing/c.png")
  string(REPLACE "|" ";" args "${case}")
  list(POP_FRONT args status mention)
  run(${status} ${args})
  string(STRIP "${err}" line)
  string(FIND "${line}" "\n" newline)
  string(FIND "${line}" "${mention}" found)
  if(NOT newline EQUAL -1 OR found EQUAL -1 OR NOT line MATCHES "^error: ")
    message(SEND_ERROR "quarvel-art ${args}: expected one line naming '${mention}', got: ${err}")
  endif()
endforeach()

# Only the files written on purpose; nothing temporary left behind.
file(GLOB left RELATIVE ${WORK} ${WORK}/*)
list(SORT left)
set(expected a.png b.ico "Баннер «ночь».png" Значок.ico)
list(SORT expected)
if(NOT left STREQUAL expected)
  message(SEND_ERROR "files left in ${WORK}: ${left}")
endif()
