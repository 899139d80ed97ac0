# The cache layers of the local proxy: storage strategies, the memory store,
# the file cache and local files, fixed replies and the chain kinds.
target_sources(navi_http PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cache_stg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_kinds.cpp
)
target_link_libraries(navi_http PUBLIC mer_base Boost::filesystem)

wendra_add_test(NAME navi_http_cache_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_stg_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reply_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reply_meter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mem_store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_layer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mem_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_kinds_test.cpp
  LIBS navi_http
  TIMEOUT 60)
