# quelta_add_test(NAME name LABEL unit|ui|integration|e2e SOURCES ... [LIBS ...] [TIMEOUT s] [ENV ...])
# Every test carries exactly one label; its name starts with the area it covers.
function(quelta_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|ui|integration|e2e)$")
    message(FATAL_ERROR "test ${T_NAME}: label must be unit, ui, integration or e2e")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Slower builds (sanitizers) stretch every time-out by a whole factor.
  if(QUELTA_TEST_TIMEOUT_FACTOR)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${QUELTA_TEST_TIMEOUT_FACTOR}")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE quelta_test_support ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUELTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUELTA_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()
