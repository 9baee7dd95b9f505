# The session's throughput chart of the dashboards.
quelta_add_test(NAME throughput_chart LABEL ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/throughput_chart_test.cpp)
