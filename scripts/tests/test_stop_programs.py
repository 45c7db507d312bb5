"""scripts/stop_programs.sh, as scripts/run.sh stops the demo's programs: the newest first, and nothing of the
stop left running once it returned (which would keep a piped terminal open after Ctrl-C)."""
import os
import subprocess
import tempfile
import time
import unittest

STOP_PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stop_programs.sh")


class StopNewestFirst(unittest.TestCase):
    def test_programs_end_newest_first_and_the_stop_leaves_nothing_holding_the_pipe(self):
        with tempfile.TemporaryDirectory() as folder:
            ended = os.path.join(folder, "ended")
            # Three programs that end on SIGTERM, noting which they are; then the stop, and a line after it.
            script = f"""
. "{STOP_PROGRAMS}"
pids=()
for name in first second third; do
  (trap "echo $name >> '{ended}'; exit 0" TERM; while :; do sleep 0.1; done) &
  pids+=($!)
done
sleep 0.3
stop_newest_first "${{pids[@]}}"
echo stopped
"""
            shell = subprocess.Popen(["bash", "-c", script], stdout=subprocess.PIPE, text=True)
            self.assertEqual(shell.stdout.readline(), "stopped\n")
            stopped = time.monotonic()
            self.assertEqual(shell.stdout.read(), "")   # the end of the pipe: every writer has gone
            closed_after = time.monotonic() - stopped
            shell.wait(timeout=30)
            self.assertEqual(shell.returncode, 0)
            self.assertLess(closed_after, 3.0, "something of the stop kept the pipe open")
            with open(ended) as names:
                self.assertEqual(names.read().split(), ["third", "second", "first"])


if __name__ == "__main__":
    unittest.main()
