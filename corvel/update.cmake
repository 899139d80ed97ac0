# Updates of the main program: version check, upgrade of the knowledge data and
# the clock with its dialog, game data refresh and the QZone probe.
# Included by corvel/CMakeLists.txt.
add_library(corvel_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gamedata_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upgrade_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upgrade_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zip_utls.cpp
)
target_link_libraries(corvel_update
  PUBLIC mer_base remote platform_gui PkgConfig::JSONCPP Boost::regex Boost::filesystem)

if(BUILD_TESTING)
  # Against HTTP origins of the tests' own on 127.0.0.1, with archives made by 7zr.
  wendra_add_test(NAME corvel_update_e2e_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/update_test_support.cpp
      ${CMAKE_CURRENT_LIST_DIR}/version_check_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/gamedata_task_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/upgrade_task_test.cpp
    LIBS corvel_update remote_test_server
    LABELS e2e
    TIMEOUT 120)
  # A stand-in for a running clock: a program file named wen_clock in a folder of its own.
  add_executable(corvel_update_clock_peer ${CMAKE_CURRENT_LIST_DIR}/update_clock_peer_main.cpp)
  target_link_libraries(corvel_update_clock_peer PRIVATE platform)
  set_target_properties(corvel_update_clock_peer PROPERTIES OUTPUT_NAME wen_clock
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/clock_peer)
  add_dependencies(corvel_update_e2e_test corvel_update_clock_peer)

  # Dialog 208 on screen (Xvfb).
  wendra_add_test(NAME corvel_update_gui_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/update_test_support.cpp
      ${CMAKE_CURRENT_LIST_DIR}/upgrade_dlg_test.cpp
    LIBS corvel_update remote_test_server
    LABELS gui
    TIMEOUT 120)
endif()
