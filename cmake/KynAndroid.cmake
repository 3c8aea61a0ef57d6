# The Android platform libraries that Debian packages for the host.
set(KYN_ANDROID_INCLUDE_DIR /usr/include/android)
set(KYN_ANDROID_LIB_DIR /usr/lib/x86_64-linux-gnu/android)

function(kyn_android_library target libname)
  find_library(KYN_LIB_${libname} NAMES ${libname} PATHS ${KYN_ANDROID_LIB_DIR} NO_DEFAULT_PATH REQUIRED)
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${KYN_LIB_${libname}}
    INTERFACE_INCLUDE_DIRECTORIES ${KYN_ANDROID_INCLUDE_DIR}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KYN_ANDROID_INCLUDE_DIR})
endfunction()

if(NOT EXISTS ${KYN_ANDROID_INCLUDE_DIR}/log/log.h)
  message(FATAL_ERROR "Android host headers not found; run scripts/install-deps.sh")
endif()

kyn_android_library(android::log log)
kyn_android_library(android::base base)
kyn_android_library(android::utils utils)
kyn_android_library(android::cutils_lib cutils)
# libcutils's own properties.h needs a bionic header; android::cutils puts ours in front of it.

find_package(EXPAT REQUIRED)
find_package(Threads REQUIRED)
