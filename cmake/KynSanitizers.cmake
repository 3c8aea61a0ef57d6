# KYN_SANITIZE selects the sanitizers of the whole build.
if(KYN_SANITIZE)
  if(NOT KYN_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "KYN_SANITIZE must be 'address,undefined' or 'thread', not '${KYN_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${KYN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KYN_SANITIZE})
  message(STATUS "Sanitizers: ${KYN_SANITIZE}")
endif()
