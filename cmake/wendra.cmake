# wendra_add_test(NAME <exe> SOURCES <files...> LIBS <targets...> [LABELS unit|e2e|gui] [TIMEOUT s] [ENV ...]
#                 [BARE] [DESKTOPS <Prefix:WxH[:VAR=VALUE...]>...])
# A GoogleTest executable, registered as one CTest test. BARE (GUI tests): the cases named Bare*
# need the X server alone; they run as a second test, <name> with "_test" made "_bare_test", on
# `gui-test-env --bare`, and the first test leaves them out. DESKTOPS (GUI tests): the cases named <Prefix>*
# need a test desktop of another screen size (and environment, GDK_SCALE=2 say); each prefix runs as a test of
# its own, <name> with "_test" made "_<prefix in lower case>_test", on `gui-test-env --screen WxH`, and the
# first test leaves them out.
function(wendra_add_test)
  cmake_parse_arguments(T "BARE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DESKTOPS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitized builds run several times slower; their limits grow with them.
  if(WENDRA_SANITIZE OR WENDRA_TSAN)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 8")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if("gui" IN_LIST T_LABELS)
    add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/scripts/gui-test-env $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set(T_ENVIRONMENT "WENDRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "WENDRA_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  # The cases that run elsewhere, as negative filter patterns of the first test.
  set(elsewhere)
  if(T_BARE)
    string(REPLACE "_test" "_bare_test" T_BARE_NAME ${T_NAME})
    add_test(NAME ${T_BARE_NAME}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/gui-test-env --bare $<TARGET_FILE:${T_NAME}> --gtest_filter=Bare*)
    set_tests_properties(${T_BARE_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${T_ENVIRONMENT}")
    list(APPEND elsewhere "Bare*")
  endif()
  foreach(desktop ${T_DESKTOPS})
    string(REPLACE ":" ";" parts "${desktop}")
    list(POP_FRONT parts prefix screen)
    set(D_ENVIRONMENT ${T_ENVIRONMENT} ${parts})
    string(TOLOWER "${prefix}" lower)
    string(REPLACE "_test" "_${lower}_test" D_NAME ${T_NAME})
    add_test(NAME ${D_NAME}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/gui-test-env --screen ${screen} $<TARGET_FILE:${T_NAME}>
              --gtest_filter=${prefix}*)
    set_tests_properties(${D_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${D_ENVIRONMENT}")
    list(APPEND elsewhere "${prefix}*")
  endforeach()
  if(elsewhere)
    list(JOIN elsewhere ":" filter)
    list(APPEND T_ENVIRONMENT "GTEST_FILTER=-${filter}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()
