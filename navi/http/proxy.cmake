# The local proxy: listener and connections, exchange relay, upstream sockets
# with their pool and name cache, targets, the service and its holder, and the
# record strategy.  Included from this folder's CMakeLists.txt.
target_sources(navi_http PRIVATE
  proxy_err.cpp
  target_radar.cpp
  socket_pool.cpp
  socket_io.cpp
  trans_http.cpp
  connection.cpp
  server.cpp
  peer_owner.cpp
  proxy_svc.cpp
  navi_record.cpp)
target_link_libraries(navi_http PUBLIC mer_base)

find_package(CURL REQUIRED)
wendra_add_test(NAME navi_http_e2e_test
  SOURCES proxy_test_support.cpp proxy_e2e_test.cpp
  LIBS navi_http CURL::libcurl
  LABELS e2e
  TIMEOUT 120)

wendra_add_test(NAME navi_http_proxy_test
  SOURCES proxy_test_support.cpp socket_io_test.cpp server_test.cpp trans_http_test.cpp
  LIBS navi_http CURL::libcurl
  TIMEOUT 60)

# The proxy benchmark's programs (bench/proxy; scripts/bench builds and runs them).
add_executable(navi_http_bench_proxy EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/proxy/proxy_main.cpp)
target_link_libraries(navi_http_bench_proxy PRIVATE navi_http)
add_executable(navi_http_bench_origin EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/proxy/origin_main.cpp)
target_link_libraries(navi_http_bench_origin PRIVATE Boost::system Threads::Threads)
