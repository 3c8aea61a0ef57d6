# Works, buffers, blocks, views, fences, block pools, gralloc metadata, and the component, store
# and factory types. Blocks live in memfd allocations.
target_sources(kyn_codec2 PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/C2Allocation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/C2BasicBlockPools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/C2Blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/C2Buffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/C2Fence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/C2GrallocMetadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/C2GraphicLayouts.cpp)

# Test helpers over the pools: <codec2test/ScriptedBlockPool.h>.
add_library(kyn_codec2_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/ScriptedBlockPool.cpp)
target_include_directories(kyn_codec2_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include)
target_link_libraries(kyn_codec2_testing PUBLIC android::codec2)
add_library(kyn::codec2_testing ALIAS kyn_codec2_testing)

kyn_add_test(codec2_works_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/BlocksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BlockPoolTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BufferTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ComponentFlowTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/GraphicLayoutTest.cpp
  LIBS android::codec2 kyn::codec2_testing)
