# Where the Windows tests run under wine, side by side. scripts/test.sh makes wine slots: each
# a wine folder of its own, with a prefix copied from the template, an Xvfb display and a
# server (scripts/wine-env.sh), and gives ctest a resource file listing them. Every Windows
# test asks for one slot (RESOURCE_GROUPS wine:1), and ctest hands it to that test alone for
# its whole run, so tests beside each other share nothing of wine's: not the prefix's
# folders (the search roots below "C:\Program Files (x86)", %ProgramData%\Ardvane and the
# default log in %TEMP%, C:\ardvane-window-test), not its registry (the pending renames of
# the Session Manager), not its server's named objects, not the display with its focus and
# foreground window, which uidriver reads, moves and takes its pictures from. A test may
# restart its prefix (wineboot --restart), make its program-files folders immutable from the
# Unix side (testsupport/unix_fixture.sh) or fill its search roots without a lock.
#
# What slots do not part is the build tree, which every slot sees as it is. The locks below
# cover what tests write there:
#   progress_app   the progress tests' one updater copy (updater/tests/window/progress/app),
#                  which stages its archive in its own folder: install_progress_e2e and
#                  install_end_session_e2e.
# Everything else a test writes lies in the prefix (testsupport::TempFolder) or in a folder
# named by its process (the kill harness, the fixtures).
#
# Run without the resource file (plain ctest), the tests get no slot and all run in the
# current prefix: one at a time only (no -j).
set(ARDVANE_WINE_TEST_LOCKS progress_app)
set(ARDVANE_WINE_TEST_LOCK_progress_app "^(install_progress_e2e|install_end_session_e2e)$")

# Gives the tests of the calling directory their slot and locks (CMake sets a test's
# properties only from the directory that added it); ardvane_count_skips() calls it.
function(ardvane_wine_test_slots)
  if(NOT ARDVANE_WINDOWS)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} PROPERTY RESOURCE_GROUPS wine:1)
    foreach(lock IN LISTS ARDVANE_WINE_TEST_LOCKS)
      if(test MATCHES "${ARDVANE_WINE_TEST_LOCK_${lock}}")
        set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK ${lock})
      endif()
    endforeach()
  endforeach()
endfunction()
