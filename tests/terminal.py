"""Running a program with a terminal as its standard output, for the command-line tests."""
import os
import pty
import subprocess


def run_on_terminal(args, cwd, env=None, timeout=300):
    """Status, everything the program wrote to the terminal (bytes, the terminal's "\\r\\n"
    line ends as they came) and its standard error (bytes)."""
    master, slave = pty.openpty()
    with subprocess.Popen(args, cwd=cwd, stdout=slave, stderr=subprocess.PIPE, env=env) as p:
        os.close(slave)
        out = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other end is closed
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        err = p.stderr.read()
        p.wait(timeout=timeout)
    return p.returncode, out, err
