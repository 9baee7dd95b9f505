# quelta_add_test(NAME name LABEL unit|ui|integration|e2e SOURCES ... [LIBS ...] [TIMEOUT s] [ENV ...]
#                 [STANDALONE])
# Every test carries exactly one label; its name starts with the area it covers.
#
# A test whose file ends in Qt's QTEST_MAIN (or the GUILESS/APPLESS forms) is
# compiled into the one program quelta_tests, and CTest runs it as
# `quelta_tests CLASS` (the class QTEST_MAIN names): one test per process as before, but one link of the
# client instead of sixty (tests/support/test_registry.h). A test with its own
# main() (they run themselves again inside a namespace) or marked STANDALONE
# stays a program of its own, named like the test. Either way a target named
# like the test exists, so `cmake --build build --target NAME` builds what
# the test runs and add_dependencies(NAME …) works.
option(QUELTA_ONE_TEST_PROGRAM "Compile the Qt Test cases into one program" ON)
option(QUELTA_TEST_UNITY "Compile quelta_tests in unity batches (docs/build.md)" ${QUELTA_UNITY})

function(quelta_add_test)
  cmake_parse_arguments(T "STANDALONE" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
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

  set(sources)
  set(entry)
  foreach(src ${T_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    list(APPEND sources ${src})
    if(src MATCHES "\\.cpp$")
      file(STRINGS ${src} own_main REGEX "^int main\\(")
      file(STRINGS ${src} qt_main REGEX "^QTEST_(GUILESS_|APPLESS_)?MAIN\\(")
      if(own_main)
        set(T_STANDALONE TRUE)
      elseif(qt_main)
        list(APPEND entry ${src})
        string(REGEX REPLACE "^QTEST_[A-Z_]*MAIN\\(([A-Za-z0-9_:]+)\\).*" "\\1" test_class "${qt_main}")
      endif()
    endif()
  endforeach()
  list(LENGTH entry entries)
  if(NOT entries EQUAL 1)
    set(T_STANDALONE TRUE)
  endif()

  if(T_STANDALONE OR NOT QUELTA_ONE_TEST_PROGRAM)
    add_executable(${T_NAME} ${sources})
    target_link_libraries(${T_NAME} PRIVATE quelta_test_support ${T_LIBS})
    set(command ${T_NAME})
  else()
    # Gathered here, compiled by quelta_finish_tests() at the end of the
    # top-level list.
    set_property(GLOBAL APPEND PROPERTY QUELTA_TEST_SOURCES ${sources})
    set_property(GLOBAL APPEND PROPERTY QUELTA_TEST_LIBS ${T_LIBS})
    add_custom_target(${T_NAME})
    set_property(GLOBAL APPEND PROPERTY QUELTA_TEST_ALIASES ${T_NAME})
    set(command quelta_tests ${test_class})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${command})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUELTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUELTA_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
  # CTest runs the suite several at a time (scripts/test). The namespace
  # tests take turns: each builds a topology of namespaces, veths and a
  # WireGuard exit and times its tunnels, and two at once on two cores make
  # their time-outs the thing under test. They are the longest, so they
  # start first and the short tests fill the other core meanwhile.
  if(T_LABEL STREQUAL "e2e")
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK quelta_namespaces COST 1000)
  endif()
endfunction()

# Builds quelta_tests from every test gathered by quelta_add_test().
function(quelta_finish_tests)
  get_property(sources GLOBAL PROPERTY QUELTA_TEST_SOURCES)
  if(NOT sources)
    return()
  endif()
  get_property(libs GLOBAL PROPERTY QUELTA_TEST_LIBS)
  get_property(aliases GLOBAL PROPERTY QUELTA_TEST_ALIASES)
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES libs)
  add_executable(quelta_tests ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp ${sources})
  target_link_libraries(quelta_tests PRIVATE quelta_test_support ${libs})
  # Every file sees test_registry.h first: in the precompiled header when
  # there is one (a second forced header in front of it would disable it).
  set(registry ${PROJECT_SOURCE_DIR}/tests/support/test_registry.h)
  target_compile_definitions(quelta_tests PRIVATE QUELTA_TEST_REGISTRY)
  if(QUELTA_PCH)
    quelta_precompile(quelta_tests NETWORK CORO WIDGETS TEST)
    target_precompile_headers(quelta_tests PRIVATE ${registry})
  else()
    target_compile_options(quelta_tests PRIVATE -include ${registry})
  endif()
  # Unity build, as the client's libraries: the test files are compiled in
  # batches of QUELTA_UNITY_BATCH, so the Qt, QCoro and Qt Test templates
  # they share are instantiated once per batch. A name local to a test file
  # (its fakes, constants and helpers, its Q_DECLARE_METATYPE) must therefore
  # be unique across tests/; prefix it with the test's subject. Batched are
  # only the files of tests/: the entry point, the helper's sources that
  # tunnel_daemon_server compiles in and the back end's own tests see names
  # of their programs (the back end's global Reply, say) that are not the
  # tests' to rename. -DQUELTA_TEST_UNITY=OFF compiles file by file again,
  # for instance while working on one test.
  if(QUELTA_TEST_UNITY)
    set_target_properties(quelta_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUELTA_UNITY_BATCH})
    # GCC takes a file of a batch for a header and then warns about a
    # coroutine frame that holds a type of that file's anonymous namespace.
    target_compile_options(quelta_tests PRIVATE -Wno-subobject-linkage)
    set(alone ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
    foreach(src ${sources})
      if(NOT src MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
        list(APPEND alone ${src})
      endif()
    endforeach()
    set_source_files_properties(${alone} TARGET_DIRECTORY quelta_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  foreach(alias ${aliases})
    add_dependencies(${alias} quelta_tests)
  endforeach()
endfunction()
