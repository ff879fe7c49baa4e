"""The updater gives up on a target that stays held; slow, so ctest runs it
beside the rest of the suite."""

import time

from conftest import PRO, PRO_NEW

# 150 pauses of 200 ms.
LONGEST_COPY_WAIT_S = 30.0


def test_gives_up_on_a_target_that_stays_held(folder):
    folder.install(PRO)
    folder.install(PRO_NEW)
    before = folder.snapshot()
    # Readers shared, writers not: a running program's image is held so, and
    # the old program can still be started from it.
    with folder.holding(PRO, "r", 60000, until_let_go=True):
        started_at = time.monotonic()
        folder.run_updater(timeout=LONGEST_COPY_WAIT_S + 15)
        took = time.monotonic() - started_at
        folder.wait_gone()
    assert LONGEST_COPY_WAIT_S <= took <= LONGEST_COPY_WAIT_S + 10, f"gave up after {took:.1f} s"
    # The update stays for the next run, and the program runs as it stands.
    folder.check_files(before, {})
    folder.check_started([(PRO, "")])
