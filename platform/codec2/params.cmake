# Parameters, descriptors, the interface helper and the simple interface.
target_sources(kyn_codec2 PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/C2Status.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/C2InterfaceHelper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/SimpleC2Interface.cpp
)

kyn_add_test(codec2_params_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/C2ParamTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/C2ConfigTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/C2InterfaceHelperTest.cpp
  LIBS android::codec2)
