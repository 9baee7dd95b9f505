# Foundation: the real keyring and notifications on the private session bus.
quelta_add_test(NAME core_keychain LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_keychain.cpp)
quelta_add_test(NAME notification_dbus LABEL integration SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_dbus.cpp)
