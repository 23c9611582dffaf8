# The loopback test servers (scripts and fixtures in this folder) as a
# library, for the test suites and for the benchmarks that measure against
# the same servers.
if(NOT TARGET varek_testkit)
  set(kit ${CMAKE_CURRENT_LIST_DIR})
  file(GLOB testkit_sources CONFIGURE_DEPENDS ${kit}/*.cpp)
  add_library(varek_testkit STATIC ${testkit_sources})
  target_include_directories(varek_testkit PUBLIC ${kit}/..)
  target_compile_definitions(varek_testkit PRIVATE VAREK_TESTKIT_DIR="${kit}")
  # libcurl: the OAuth2 provider's fixture is also the tests' browser.
  target_link_libraries(varek_testkit PUBLIC varek_options PRIVATE CURL::libcurl nlohmann_json::nlohmann_json SQLite::SQLite3)
endif()
