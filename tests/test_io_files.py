"""What the file functions share: a save replaces the old file only once the
new one is complete, files served or drained by another thread of the same
process, the interpreter lock let go while a file is read or written."""

import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pytest

import trelvan as tv
from bitutil import check_error, ours

SAVES = {
    "save_npy": lambda path, a: tv.save_npy(path, a),
    "save_text": lambda path, a: tv.save_text(path, a),
    "savez_npz": lambda path, a: tv.savez_npz(path, [tv.zeros(3), a], ["small", "big"]),
}


def tree(root):
    """Every entry under root: name, kind, permission bits and content."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                what = ("dir",)
            else:
                with open(p, "rb") as f:
                    what = ("file", f.read())
            out[os.path.relpath(p, root)] = (stat.S_IMODE(st.st_mode),) + what
    return out


@pytest.fixture
def places(tmp_path):
    """(name to save to, file it leads to) for a new file, an existing one and
    a link in another directory to an existing one."""
    data, links = tmp_path / "data", tmp_path / "links"
    data.mkdir()
    links.mkdir()
    old = data / "old.bin"
    old.write_bytes(b"old content\n" * 100)
    os.chmod(old, 0o640)
    os.symlink("../data/old.bin", links / "link.bin")
    return {"new": (data / "new.bin", data / "new.bin"), "existing": (old, old),
            "link": (links / "link.bin", old)}


_FAILED_SAVE = textwrap.dedent("""
    import resource, sys
    import trelvan as tv
    save, name = sys.argv[1], sys.argv[2]
    a = tv.zeros(100000)
    # Python ignores SIGXFSZ, so a write past the limit fails with EFBIG
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
    try:
        if save == "save_npy":
            tv.save_npy(name, a)
        elif save == "save_text":
            tv.save_text(name, a)
        else:
            tv.savez_npz(name, [tv.zeros(3), a], ["small", "big"])
    except ValueError as e:
        print(e)
""")


@pytest.mark.parametrize("where", ["new", "existing", "link"])
@pytest.mark.parametrize("save", list(SAVES))
def test_failed_save_leaves_everything_as_it_was(save, where, places, tmp_path):
    name, _ = places[where]
    before = tree(tmp_path)
    out = subprocess.run([sys.executable, "-c", _FAILED_SAVE, save, str(name)],
                         capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "File too large (os error 27)", out.stderr
    # no temporary file left behind either
    assert tree(tmp_path) == before


@pytest.mark.parametrize("where", ["new", "existing", "link"])
@pytest.mark.parametrize("save", list(SAVES))
def test_save_replaces_the_file_a_name_leads_to(save, where, places, tmp_path):
    name, target = places[where]
    before = tree(tmp_path)
    a = ours(np.arange(6.0).reshape(2, 3))
    SAVES[save](str(name), a)
    after = tree(tmp_path)
    changed = {k for k in after if after[k] != before.get(k)}
    assert changed == {os.path.relpath(target, tmp_path)}
    umask = os.umask(0)
    os.umask(umask)
    # an existing file keeps its bits, a new one gets what open gives
    assert after[os.path.relpath(target, tmp_path)][0] == (0o666 & ~umask if where == "new"
                                                           else 0o640)
    loaded = {"save_npy": tv.load_npy, "save_text": tv.load_text,
              "savez_npz": lambda p: tv.load_npz(p)[1][1]}[save](str(name))
    assert loaded.tolist() == a.tolist()


@pytest.mark.parametrize("umask", [0o002, 0o077])
@pytest.mark.parametrize("save", list(SAVES))
def test_new_file_bits_follow_the_umask(save, umask, tmp_path):
    saved = os.umask(umask)
    try:
        SAVES[save](str(tmp_path / "f"), tv.zeros(2))
    finally:
        os.umask(saved)
    assert stat.S_IMODE(os.stat(tmp_path / "f").st_mode) == 0o666 & ~umask


_AS_NOBODY = textwrap.dedent("""
    import os, sys
    import trelvan as tv
    os.setgid(65534)
    os.setuid(65534)
    try:
        tv.save_text(sys.argv[1], tv.array([1.0, 2.0]))
    except ValueError as e:
        print(e)
""")


@pytest.fixture
def reachable_dir():
    """A directory that every user can reach (pytest's own are private)."""
    d = tempfile.mkdtemp(prefix="trelvan-shared-")
    os.chmod(d, 0o755)
    yield pathlib.Path(d)
    for dirpath, dirs, _ in os.walk(d):
        for name in dirs:
            os.chmod(os.path.join(dirpath, name), 0o755)
    shutil.rmtree(d)


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs a second user")
@pytest.mark.parametrize("mode, dir_mode, want, content", [
    # replacing must not get round a file the caller may not write
    (0o444, 0o777, "Failed to create file: Permission denied (os error 13)", "root's\n"),
    # in a sticky directory only the owners may replace a name: written in place
    (0o666, 0o1777, "", "1 2\n"),
    # a directory that takes no new name still lets a writable file be written
    (0o666, 0o555, "", "1 2\n"),
], ids=["read-only-file", "sticky-directory", "read-only-directory"])
def test_save_over_another_users_file(mode, dir_mode, want, content, reachable_dir):
    d = reachable_dir / "shared"
    d.mkdir()
    target = d / "f.txt"
    target.write_text("root's\n")
    os.chmod(target, mode)
    os.chmod(d, dir_mode)
    out = subprocess.run([sys.executable, "-c", _AS_NOBODY, str(target)],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0 and out.stdout.strip() == want, out.stderr
    assert target.read_text() == content and os.listdir(d) == ["f.txt"]


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="needs a second user")
@pytest.mark.parametrize("save", list(SAVES))
def test_replaced_file_keeps_its_owner(save, tmp_path):
    # else its owner could no longer write the file a privileged save replaced
    target = tmp_path / "theirs.bin"
    target.write_bytes(b"old")
    os.chown(target, 65534, 65534)
    SAVES[save](str(target), tv.zeros(2))
    st = os.stat(target)
    assert (st.st_uid, st.st_gid) == (65534, 65534)


@pytest.mark.parametrize("name, text", [
    ("", "Failed to create file: No such file or directory (os error 2)"),
    (".", "Failed to create file: Is a directory (os error 21)"),
    ("sub/", "Failed to create file: Is a directory (os error 21)"),
    ("loop", "Failed to create file: Too many levels of symbolic links (os error 40)"),
])
def test_names_that_are_no_file(name, text, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    os.symlink("loop", "loop")
    before = tree(tmp_path)
    for save in SAVES.values():
        check_error(lambda: save(name, tv.zeros(2)), ValueError, text)
    assert tree(tmp_path) == before


# --- other threads -------------------------------------------------------------------------

# A pipe served by a thread of the same process: while a call waits on it
# holding the interpreter lock, that thread never runs and both wait for ever.
_PIPE_CHILD = textwrap.dedent("""
    import io, os, stat, sys, threading
    import numpy as np
    import trelvan as tv
    call, path = sys.argv[1], sys.argv[2]
    os.mkfifo(path)
    x = np.arange(300000.0)
    drained = []

    def feed(data):
        with open(path, "wb") as f:
            f.write(data)

    def drain():
        with open(path, "rb") as f:
            drained.append(f.read())

    if call == "load_npy":
        buf = io.BytesIO()
        np.save(buf, x)
    elif call == "load_text":
        buf = io.BytesIO()
        np.savetxt(buf, x.reshape(-1, 3))
    if call.startswith("load"):
        helper = threading.Thread(target=feed, args=(buf.getvalue(),))
    else:
        helper = threading.Thread(target=drain)
    helper.start()
    if call == "load_npy":
        got = tv.load_npy(path).tolist()
    elif call == "load_text":
        got = np.ravel(tv.load_text(path).tolist()).tolist()
    else:
        getattr(tv, call)(path, tv.array(x.tolist()))
    helper.join()
    if call == "save_npy":
        got = np.load(io.BytesIO(drained[0])).tolist()
    elif call == "save_text":
        got = np.loadtxt(io.BytesIO(drained[0])).tolist()
    # a save writes into the pipe, never replaces it
    print(got == x.tolist(), stat.S_ISFIFO(os.stat(path).st_mode))
""")


@pytest.mark.parametrize("call", ["load_npy", "load_text", "save_npy", "save_text"])
def test_pipe_served_by_another_thread(call, tmp_path):
    out = subprocess.run([sys.executable, "-c", _PIPE_CHILD, call, str(tmp_path / "pipe")],
                         capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "True True", out.stderr


# Another thread changes the working directory while saves to a relative name
# run without the interpreter lock: each new file must still meet its target.
_CHDIR_CHILD = textwrap.dedent("""
    import os, sys, threading
    import trelvan as tv
    one, two = sys.argv[1], sys.argv[2]
    os.chdir(one)
    a = tv.zeros(500_000)
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            os.chdir(two)
            os.chdir(one)

    flipper = threading.Thread(target=flip)
    flipper.start()
    errors = []
    for _ in range(40):
        try:
            tv.save_npy("out.npy", a)
        except ValueError as e:
            errors.append(str(e))
    stop.set()
    flipper.join()
    print(errors, set(os.listdir(one)) | set(os.listdir(two)))
""")


def test_save_while_another_thread_changes_directory(tmp_path):
    one, two = tmp_path / "one", tmp_path / "two"
    one.mkdir()
    two.mkdir()
    out = subprocess.run([sys.executable, "-c", _CHDIR_CHILD, str(one), str(two)],
                         capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "[] {'out.npy'}", out.stderr


@pytest.fixture(scope="module")
def large_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("large")
    x = np.random.default_rng(4).standard_normal((100_000, 10))
    np.save(d / "in.npy", x)
    np.savez(d / "in.npz", a=x)
    # text is slower to read and write: a fifth is as long a call
    np.savetxt(d / "in.txt", x[:20_000])
    return d, ours(x), ours(x[:20_000])


@pytest.mark.parametrize("call", [
    lambda d, a, part: tv.save_npy(str(d / "out.npy"), a),
    lambda d, a, part: tv.load_npy(str(d / "in.npy")),
    lambda d, a, part: tv.save_text(str(d / "out.txt"), part),
    lambda d, a, part: tv.load_text(str(d / "in.txt")),
    lambda d, a, part: tv.savez_npz(str(d / "out.npz"), [a], ["a"]),
    lambda d, a, part: tv.load_npz(str(d / "in.npz")),
], ids=["save_npy", "load_npy", "save_text", "load_text", "savez_npz", "load_npz"])
def test_files_are_read_and_written_without_the_interpreter_lock(
        call, large_files, calls_that_let_others_run):
    d, a, part = large_files
    assert calls_that_let_others_run(lambda: call(d, a, part)) > 0


@pytest.mark.parametrize("save", list(SAVES))
def test_array_stays_borrowed_while_it_is_saved(save, large_files, changes_refused_during):
    d = large_files[0]
    a = tv.zeros(2_000_000)
    path = str(d / f"borrowed-{save}")
    assert changes_refused_during(lambda: SAVES[save](path, a), lambda: a.fill(1.0),
                                  runs=10, pause=0.001) > 0
