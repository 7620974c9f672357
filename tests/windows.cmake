# The tests of the Windows build, run under wine by ctest through the
# toolchain's emulator: the in-process tests that need no POSIX machinery
# (fork, POSIX signals, tmpfs mounts), and the Windows host's own tests
# beside a stand-in node that holds LockFileEx locks and deny-mode opens.
# The end-to-end tests of the POSIX build drive these .exe files too, from
# the native harness (tests/windows_e2e.cmake in the POSIX build).
add_executable(keldramo-win-peer support/peer/win_peer_main.cpp)

add_executable(keldramo_tests
  convert/convert_user_test.cpp
  share/memory_host_test.cpp
  windows/win32_host_test.cpp
  target/sort_index_test.cpp
  util/dates_test.cpp
  util/name_key_test.cpp
  util/text_test.cpp
  wildcat/held_read_test.cpp
  support/memory_host.cpp
)
target_include_directories(keldramo_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(keldramo_tests PRIVATE keldramo_core keldramo_fixture GTest::gtest GTest::gtest_main)
add_dependencies(keldramo_tests keldramo-win-peer)
# Discovered when ctest runs, under wine, rather than at build time.
gtest_discover_tests(keldramo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 300)

# The seam builds the POSIX harness drives under wine.
add_executable(keldramo-seam support/seam/seam_main.cpp)
target_link_libraries(keldramo-seam PRIVATE keldramo_core)
add_executable(keldramo-check-seam support/seam/check_seam_main.cpp)
target_link_libraries(keldramo-check-seam PRIVATE keldramo_check)
