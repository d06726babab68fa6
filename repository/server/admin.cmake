# The query and administration requests, password checking and the access
# rules belong to the shared server library: the dispatch table of every
# server process (and of its in-process tests) names their handlers.
target_sources(vaultsrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/access.cpp ${CMAKE_CURRENT_LIST_DIR}/op_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/op_report.cpp ${CMAKE_CURRENT_LIST_DIR}/op_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passwd.cpp)
target_include_directories(vaultsrv PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)

kov_test(NAME vault_admin_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/admin_test.cpp
  LIBS vaultsrv vaulttestsupport LABELS unit)
