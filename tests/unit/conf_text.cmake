# Configuration-text rewrites shared by the own-server plans.
quelta_add_test(NAME conf_text LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/conf_text_test.cpp)
