# Tunnel engine: transition flag, saved session, settings store, tunnel log and
# the tunnel service.
quelta_add_test(NAME core_transition LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_transition_test.cpp)
quelta_add_test(NAME tunnel_prefs LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_prefs_test.cpp)
quelta_add_test(NAME tunnel_logger LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_logger_test.cpp)
quelta_add_test(NAME tunnel_config LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_config_test.cpp)
quelta_add_test(NAME tunnel_service LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_service_test.cpp)
