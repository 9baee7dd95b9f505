# Application shell, account screens, the dashboards' frame and the Zorvik plan.
quelta_add_test(NAME shell_splash_routes LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_splash_test.cpp)
quelta_add_test(NAME shell_login_page LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_login_test.cpp)
quelta_add_test(NAME account_gate_pages LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_gate_test.cpp)
quelta_add_test(NAME account_user_data LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_user_data_test.cpp)
quelta_add_test(NAME shell_top_menu LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_top_menu_test.cpp)
quelta_add_test(NAME shell_toolkit LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_toolkit_test.cpp)
quelta_add_test(NAME zorvik_dashboard LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/zorvik_dashboard_test.cpp)
quelta_add_test(NAME dashboard_frame LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/dashboard_frame_test.cpp)

# Renders the main screens to PNG (scripts/screenshots runs it under Xvfb).
add_executable(shell_screenshots ${CMAKE_CURRENT_LIST_DIR}/shell_screenshots.cpp)
target_link_libraries(shell_screenshots PRIVATE quelta_test_support)
quelta_add_test(NAME shell_startup LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp)
quelta_add_test(NAME shell_main_thread LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_main_thread_test.cpp)
