# Every target of the project builds warning-free with -Wall -Wextra; -Werror keeps it so.
option(KYN_WERROR "Treat warnings as errors" ON)
add_compile_options(-Wall -Wextra)
if(KYN_WERROR)
  add_compile_options(-Werror)
endif()
