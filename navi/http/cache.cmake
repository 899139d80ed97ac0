# The cache layers of the local proxy: storage strategies, the memory store,
# the file cache and local files, fixed replies and the chain kinds.
target_sources(navi_http PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cache_stg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_stream.cpp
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
    ${CMAKE_CURRENT_LIST_DIR}/file_stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_kinds_test.cpp
  LIBS navi_http
  TIMEOUT 60)

# Two proxies in two processes over one cache root: the second one.
add_executable(navi_http_cache_peer
  ${CMAKE_CURRENT_LIST_DIR}/cache_peer_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_test_support.cpp)
find_package(CURL REQUIRED)
target_link_libraries(navi_http_cache_peer PRIVATE navi_http CURL::libcurl)
set_target_properties(navi_http_cache_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

wendra_add_test(NAME navi_http_cache_e2e_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cache_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_e2e_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxy_test_support.cpp
  LIBS navi_http platform CURL::libcurl
  LABELS e2e
  TIMEOUT 120)
add_dependencies(navi_http_cache_e2e_test navi_http_cache_peer)
