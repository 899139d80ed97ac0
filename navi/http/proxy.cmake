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
  SOURCES proxy_test_support.cpp socket_io_test.cpp server_test.cpp
  LIBS navi_http CURL::libcurl
  TIMEOUT 60)
