# The tests of the Windows build, run under wine by ctest through the
# toolchain's emulator: the tests that run the program's code in their own
# process (the fault host and the power cuts among them), and the Windows
# host's own tests beside a stand-in node that holds LockFileEx locks and
# deny-mode opens. Tests that start the built programs as processes, send
# POSIX signals or mount a tmpfs are POSIX only, as are single tests of the
# files below that need a POSIX peer, a memory stream or a limit on a child
# process (each guarded in its file); the end-to-end tests of the POSIX
# build drive the Windows .exe files instead (KELDRAMO_WINDOWS_BUILDS in
# CMakeLists.txt). Left out besides, for what the platform does:
#  - the code page 437 table's test compares it with the C library's iconv,
#    which the Windows C runtime does not have;
#  - the POSIX host's own tests (the Windows host has its own, below);
#  - the test of the printer's quarter-second flushes counts the bytes that
#    have left a fully buffered stream, and wine's C runtime writes such a
#    stream out at every newline put into it one character at a time, as
#    the C99 printf of mingw-w64 puts every line.
add_executable(keldramo-win-peer support/peer/win_peer_main.cpp)

add_executable(keldramo_tests
  calvex/conversion_test.cpp
  calvex/cut_test.cpp
  calvex/journal_frame_test.cpp
  calvex/journal_lock_test.cpp
  calvex/judge_test.cpp
  calvex/record_file_test.cpp
  calvex/sizes_test.cpp
  calvex/sort_index_test.cpp
  calvex/undo_test.cpp
  check/findings_test.cpp
  check/repair_race_test.cpp
  convert/command_line_test.cpp
  convert/convert_user_test.cpp
  convert/decisions_test.cpp
  convert/fault_test.cpp
  convert/journal_checksum_test.cpp
  convert/journal_test.cpp
  convert/names_test.cpp
  convert/out_of_memory_test.cpp
  convert/power_cut_test.cpp
  convert/reasons_test.cpp
  convert/source_changed_test.cpp
  fixture/fixture_test.cpp
  host/host_contract_test.cpp
  host/memory_host_test.cpp
  host/power_cut_host_test.cpp
  util/csv_test.cpp
  util/dates_test.cpp
  util/failure_test.cpp
  util/name_key_test.cpp
  util/shown_test.cpp
  util/text_test.cpp
  wildcat/held_read_test.cpp
  wildcat/sizes_test.cpp
  wildcat/user_file_test.cpp
  windows/win32_host_test.cpp
  support/fault_host.cpp
  support/harness.cpp
  support/in_process.cpp
  support/power_cut.cpp
  support/power_cut_host.cpp
  support/trees.cpp
)
target_include_directories(keldramo_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(keldramo_tests PRIVATE keldramo_convert keldramo_check keldramo_fixture
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(keldramo_tests PRIVATE KELDRAMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(keldramo_tests keldramo-win-peer)
# Discovered when ctest runs, under wine, rather than at build time.
gtest_discover_tests(keldramo_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 300)

