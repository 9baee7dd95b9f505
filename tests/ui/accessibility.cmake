# What a screen reader and a keyboard meet on every screen.
quelta_add_test(NAME ui_accessibility LABEL ui TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/accessibility_test.cpp)
