# The captive portal banner and "Check my protection", driven by clicks.
quelta_add_test(NAME tunnel_protection_screens LABEL ui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_protection_screens_test.cpp)
