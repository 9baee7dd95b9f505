# The tunnel helper's pure parts and the client's socket plug-in.
if(TARGET quelta_tunneld_core)
  quelta_add_test(NAME tunnel_daemon_config LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_daemon_config_test.cpp
    LIBS quelta_tunneld_core)
endif()
quelta_add_test(NAME tunnel_plugin LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_plugin_test.cpp)
