# The helper's direct probe: what a caller may ask of it.
if(TARGET quelta_tunneld_core)
  quelta_add_test(NAME tunnel_daemon_probe LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_daemon_probe_test.cpp LIBS quelta_tunneld_core)
endif()
