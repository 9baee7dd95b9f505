# The helper taking over the socket the service manager made for it.
if(TARGET quelta_tunneld_core)
  quelta_add_test(NAME tunnel_socket_activation LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_socket_activation_test.cpp LIBS quelta_tunneld_core)
endif()
