# What the protection check makes of its measurements, and the captive
# portal watch against a scripted plug-in.
quelta_add_test(NAME tunnel_protection_check LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel_protection_check_test.cpp)
