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
        with open(pipe, "w") as f:
            f.write(content)
        n = 0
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
