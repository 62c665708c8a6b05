# Authenticode signing of the programs, only when a certificate and key are given
# (scripts/build.sh passes SIGN_CERT, SIGN_KEY and SIGN_TIMESTAMP_URL). Without them nothing
# here adds a step. The helper is signed as soon as it is linked, before the payload archive
# packs it, so the helper installed on users' machines is the signed one.
set(ARDVANE_SIGN_CERT "" CACHE FILEPATH "PEM certificate (chain) to sign the programs with; empty: not signed")
set(ARDVANE_SIGN_KEY "" CACHE FILEPATH "PEM private key (unencrypted) of ARDVANE_SIGN_CERT")
set(ARDVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures; empty: none")

if(ARDVANE_SIGN_CERT OR ARDVANE_SIGN_KEY)
  if(NOT ARDVANE_SIGN_CERT OR NOT ARDVANE_SIGN_KEY)
    message(FATAL_ERROR "Signing needs both a certificate (SIGN_CERT) and its key (SIGN_KEY)")
  endif()
  foreach(file ${ARDVANE_SIGN_CERT} ${ARDVANE_SIGN_KEY})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "Signing: no file ${file}")
    endif()
  endforeach()
  find_program(ARDVANE_OSSLSIGNCODE osslsigncode REQUIRED)
  message(NOTICE "Signing Sollix.exe, Ardvane.exe and ArdvaneDeploy.exe with ${ARDVANE_SIGN_CERT}")
endif()

# Signs TARGET's program in place right after it is linked; a failed signing fails the build
# with the signer's message.
function(ardvane_sign target)
  if(NOT ARDVANE_SIGN_CERT)
    return()
  endif()
  get_filename_component(cert ${ARDVANE_SIGN_CERT} ABSOLUTE)
  get_filename_component(key ${ARDVANE_SIGN_KEY} ABSOLUTE)
  # A renewed certificate or key in the same files relinks, and so signs again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${cert} ${key})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/sign-exe.sh $<TARGET_FILE:${target}> ${cert} ${key}
            ${ARDVANE_SIGN_TIMESTAMP_URL}
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
endfunction()
