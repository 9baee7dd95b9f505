# The tunnel helper's pure parts and the client's socket plug-in.
if(TARGET quelta_tunneld_core)
  quelta_add_test(NAME tunnel_daemon_config LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_daemon_config_test.cpp
    LIBS quelta_tunneld_core)
endif()
quelta_add_test(NAME tunnel_plugin LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_plugin_test.cpp)
# The helper's socket server with its tunnel manager (no tunnel is brought up).
if(TARGET quelta_tunneld_core)
  quelta_add_test(NAME tunnel_daemon_server LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_daemon_server_test.cpp
      ${PROJECT_SOURCE_DIR}/tunneld/server.cpp ${PROJECT_SOURCE_DIR}/tunneld/server.h
      ${PROJECT_SOURCE_DIR}/tunneld/tunnel_manager.cpp ${PROJECT_SOURCE_DIR}/tunneld/tunnel_manager.h
      ${PROJECT_SOURCE_DIR}/tunneld/tunnel_manager_pause.cpp
      ${PROJECT_SOURCE_DIR}/tunneld/polkit_authoriser.cpp ${PROJECT_SOURCE_DIR}/tunneld/polkit_authoriser.h
    LIBS quelta_tunneld_core Qt6::Network Qt6::DBus)
endif()
# How the helper identifies a peer's process for polkit.
if(TARGET quelta_tunneld_core)
  quelta_add_test(NAME tunnel_daemon_polkit LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_daemon_polkit_test.cpp
      ${PROJECT_SOURCE_DIR}/tunneld/polkit_authoriser.cpp ${PROJECT_SOURCE_DIR}/tunneld/polkit_authoriser.h
    LIBS quelta_tunneld_core Qt6::DBus)
endif()
