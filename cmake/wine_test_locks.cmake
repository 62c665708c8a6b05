# What the Windows tests share under wine, and the CTest locks that keep them apart, so that a
# lane may run its tests two at a time (scripts/test.sh runs the x64 lane with -j 2). Every
# test runs in the one wine prefix, on the one display, beside whatever else runs; a test
# that touches one of the things below holds its lock for its whole run, and a test that
# needs the whole prefix to itself is RUN_SERIAL. Everything else a test makes lies in a
# folder of its own (testsupport::TempFolder: the process id in its name), named kernel
# objects and services carry the process id too, and a test only ever ends a program it
# started itself, by its handle.
#
#   display          the Xvfb display with its keyboard focus and foreground window: every
#                    test that shows a window (the updater's, a holder program's, the file
#                    dialog, the forms of the window layer's own tests) or opens a console
#                    window. uidriver reads and moves the focus, and takes its pictures from
#                    the screen, where another test's window would show in them. The window
#                    tests also share C:\ardvane-window-test.
#   search_roots     "C:\Program Files (x86)\Quillmere" and "...\Quillmere Client", where the
#                    window and the deployment program without --folder look for
#                    installations: the tests that fill them, and those whose updater lists
#                    what lies there.
#   deployment_state %ProgramData%\Ardvane (the kept runtimes for --undo, made and replaced
#                    by every install of the deployment program) and %TEMP%\ArdvaneDeploy.log,
#                    the default log, to which a run without --log appends: every end-to-end
#                    test of the deployment program, and the planting test that runs it.
#   pending_renames  the registry's Session Manager PendingFileRenameOperations, the renames
#                    the system holds for its next start (testsupport/pending_renames.h).
#
# RUN_SERIAL, set beside the tests for their own reasons, besides: the restart test below
# (wineboot --restart restarts the whole prefix, and every program started meanwhile waits
# for it), the discovery tests (they make C:\Program Files immutable from the Unix side,
# testsupport/unix_fixture.sh, and the search roots loop), and the two install tests of the
# progress folder (install_progress_e2e, install_end_session_e2e: one updater copy in one
# folder, where both stage, and installs whose timing they watch).
#
# The --if-in-use close test ends programs, but only those whose file lies in its own
# installation folder (a TempFolder): another test's programs never do.
set(ARDVANE_WINE_TEST_LOCKS display search_roots deployment_state pending_renames)
set(ardvane_holder_tests FilesInUseAreHandledAsAsked CloseStopsOnlyTheInstallationsOwnPrograms
                         WithoutFoldersItTakesTheInstallationsTheWindowWouldFind FilesInUseAreReplacedAtTheNextRestart
                         ARestartCutShortIsFinishedFromTheJournalAndNeverPlacesAPlantedFile)
list(JOIN ardvane_holder_tests "|" ardvane_holder_tests)
set(ARDVANE_WINE_TEST_LOCK_display
    "^(window_e2e_tests.*|install_e2e\\..*|install_progress_e2e|install_end_session_e2e|discovery\\.first_show.*|shutdown_block_tests|window_unit_tests|dll_planting\\.TheUpdaterTakesNoneWithItsWindowAndFileDialog|deploy_e2e\\.(${ardvane_holder_tests}|OnAConsoleAPercentageMovesWhileWritingAndIsWipedAfter))$"
)
set(ARDVANE_WINE_TEST_LOCK_search_roots
    "^(window_e2e_tests.*|install_e2e\\..*|install_progress_e2e|install_end_session_e2e|discovery\\..*|dll_planting\\.TheUpdaterTakesNoneWithItsWindowAndFileDialog|deploy_e2e\\.WithoutFoldersItTakesTheInstallationsTheWindowWouldFind)$"
)
set(ARDVANE_WINE_TEST_LOCK_deployment_state "^(deploy_e2e\\..*|dll_planting\\.TheDeploymentProgramTakesNoneAsksRestartManagerOrNot)$")
set(ARDVANE_WINE_TEST_LOCK_pending_renames
    "^(zip_extract|deploy_e2e\\.FilesInUseAreReplacedAtTheNextRestart|deploy_e2e\\.ARestartCutShortIsFinishedFromTheJournalAndNeverPlacesAPlantedFile)$"
)
set(ARDVANE_WINE_TEST_SERIAL "^deploy_e2e\\.FilesInUseAreReplacedAtTheNextRestart$")

# Gives the tests of the calling directory their locks from the table above (CMake sets a
# test's properties only from the directory that added it); ardvane_count_skips() calls it.
function(ardvane_wine_test_locks)
  if(NOT ARDVANE_WINDOWS)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    foreach(lock IN LISTS ARDVANE_WINE_TEST_LOCKS)
      if(test MATCHES "${ARDVANE_WINE_TEST_LOCK_${lock}}")
        set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK ${lock})
      endif()
    endforeach()
    if(test MATCHES "${ARDVANE_WINE_TEST_SERIAL}")
      set_tests_properties(${test} PROPERTIES RUN_SERIAL ON)
    endif()
  endforeach()
endfunction()
