# Real sign-ins against quelta-devserver (skipped when it is not built).
quelta_add_test(NAME account_devserver_signin LABEL integration TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_devserver_signin_test.cpp
  ENV "QUELTA_REAL_TIME=1;QUELTA_DEVSERVER=${PROJECT_BINARY_DIR}/devserver/quelta-devserver;QUELTA_DEVSERVER_SEED=${PROJECT_SOURCE_DIR}/devserver/seed")
