# Foundation: the real keyring and notifications on the private session bus.
quelta_add_test(NAME core_keychain LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_keychain.cpp)
quelta_add_test(NAME notification_dbus LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_dbus.cpp)
# The client on the session bus: one instance per user, its control interface.
quelta_add_test(NAME desktop_bus LABEL integration TIMEOUT 120 SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_bus_test.cpp)
