# A throwaway update key pair for the tests of the signed launcher: made with openssl in the
# build tree at configure time, never leaving it.
#
# quarvel_test_update_key(PUBLIC_VAR PRIVATE_VAR) sets PUBLIC_VAR to the public half in the form
# a build pins (base64 of the DER SubjectPublicKeyInfo) and PRIVATE_VAR to the private half as the
# test signer imports it (base64 of the DER EC private key). Without openssl both are empty. The
# pair is kept in the calling directory's build folder and made once; deleting the file makes a
# new one at the next configure.
function(quarvel_test_update_key public_var private_var)
  set(${public_var} "" PARENT_SCOPE)
  set(${private_var} "" PARENT_SCOPE)
  find_program(QUARVEL_OPENSSL openssl)
  if(NOT QUARVEL_OPENSSL)
    return()
  endif()

  set(key ${CMAKE_CURRENT_BINARY_DIR}/test_update_key.pem)
  if(NOT EXISTS ${key})
    execute_process(
      COMMAND ${QUARVEL_OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${key}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "openssl could not make the test update key")
    endif()
  endif()
  execute_process(
    COMMAND ${QUARVEL_OPENSSL} pkey -in ${key} -pubout -outform DER
    COMMAND ${QUARVEL_OPENSSL} base64 -A
    OUTPUT_VARIABLE public RESULT_VARIABLE failed)
  execute_process(
    COMMAND ${QUARVEL_OPENSSL} ec -in ${key} -outform DER
    COMMAND ${QUARVEL_OPENSSL} base64 -A
    OUTPUT_VARIABLE private ERROR_QUIET RESULT_VARIABLE failed2)
  if(failed OR failed2 OR NOT public MATCHES "^[A-Za-z0-9+/]+=*$"
     OR NOT private MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "openssl could not read the test update key ${key}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key})

  set(${public_var} "${public}" PARENT_SCOPE)
  set(${private_var} "${private}" PARENT_SCOPE)
endfunction()
