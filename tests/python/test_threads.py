"""Long core work (model files, meshes, chain building) lets other Python threads run."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import PYTHON_TREE

# The model file is a pipe that only another Python thread fills: the read can finish only when
# the core lets that thread run. With the lock held throughout, the child would hang until its
# timeout. The filling thread then keeps logging while the core builds the chain and logs its own
# lines through the same handlers (the core's log sink takes the lock per line: no deadlock).
CHILD = textwrap.dedent("""
    import logging, os, sys, threading
    from pelmora.dynamics import _Chain

    folder, bodies = sys.argv[1], int(sys.argv[2])
    records = []
    lock = threading.Lock()

    class Keep(logging.Handler):
        def emit(self, record):
            with lock:
                records.append(record.getMessage())

    logging.getLogger().addHandler(Keep())
    logging.getLogger().setLevel(logging.DEBUG)

    with open(os.path.join(folder, "m.stl"), "w") as f:
        f.write("solid t\\nfacet normal 0 0 1\\nouter loop\\nvertex 0 0 0\\nvertex 1 0 3\\n"
                "vertex 0 2 0\\nendloop\\nendfacet\\nendsolid t\\n")
    body = '{"name": "b%d", "surfaces": [{"mesh": {"filename": "m.stl"}}]}'
    joint = '{"name": "j%d", "parent": "b%d", "child": "b%d", "dof": "ROTARY_1DOF"}'
    content = ('{"bodies": [' + ", ".join(body % i for i in range(bodies)) + '], "joints": ['
               + ", ".join(joint % (i, i - 1, i) for i in range(1, bodies)) + "]}")
    pipe = os.path.join(folder, "pipe.pmo")
    os.mkfifo(pipe)

    done = threading.Event()
    def writer():
        n = 0
        with open(pipe, "w") as f:
            f.write(content)
            f.flush()
            # Logged while the core still waits for the end of the file, however fast it builds.
            logging.getLogger().debug("writer %d", n)
            n += 1
        while not done.is_set():
            logging.getLogger().debug("writer %d", n)
            n += 1
    thread = threading.Thread(target=writer)
    thread.start()
    chain = _Chain(mesh_file_path=folder)
    chain.load(pipe)
    done.set()
    thread.join()
    with lock:
        print(chain.dofs(), "Adding link 'b0'" in records, "writer 0" in records)
""")


@pytest.mark.parametrize("bodies", [2, 2000])
def test_other_threads_run_while_the_core_reads_and_builds(tmp_path, bodies):
    env = dict(os.environ, PYTHONPATH=PYTHON_TREE)
    child = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path), str(bodies)],
                           capture_output=True, text=True, env=env, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.split() == [str(bodies - 1), "True", "True"]


# Something the bindings import or build once, first reached from several threads at once: the
# import runs Python code, which hands the lock to the other threads, and none may then wait for
# the first one while holding the lock.
FIRST_USE = {
    "Data tables (pandas)": "from pelmora.data import Data\ndata = Data()\n"
                            "call = lambda: (data.summary(), data.events())",
}

FIRST_USE_CHILD = textwrap.dedent("""
    import sys, threading
    {setup}
    barrier = threading.Barrier(4)
    failures = []

    def run():
        barrier.wait()
        try:
            call()
        except Exception as e:
            failures.append(e)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures
    print("ok")
""")


@pytest.mark.parametrize("case", list(FIRST_USE))
def test_first_use_from_several_threads_does_not_deadlock(case):
    child = FIRST_USE_CHILD.format(setup=FIRST_USE[case])
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                             timeout=60, env=dict(os.environ, PYTHONPATH=PYTHON_TREE))
        assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr
