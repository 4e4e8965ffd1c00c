"""Scripts run in a process of their own under a limit on the address space
or the data segment."""

import os
import subprocess
import sys

import pytest

# Prepended to the scripts that run under a limit: limit(extra, which) sets
# the limit `extra` bytes above what the process uses of it now; status(field)
# reads a size from /proc/self/status, in bytes.
LIMITS = """
import resource
FIELDS = {resource.RLIMIT_AS: "VmSize", resource.RLIMIT_DATA: "VmData"}
def status(field):
    return [int(l.split()[1]) * 1024 for l in open("/proc/self/status")
            if l.startswith(field + ":")][0]
def limit(extra, which=resource.RLIMIT_AS):
    resource.setrlimit(which, (status(FIELDS[which]) + extra, resource.RLIM_INFINITY))
def unlimit(which=resource.RLIMIT_AS):
    resource.setrlimit(which, (resource.RLIM_INFINITY,) * 2)
"""


def under_a_limit(test):
    test = pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="needs /proc")(test)
    sanitized = bool(os.environ.get("TRELVAN_SANITIZED"))
    reason = "the sanitizer runtime reserves address space of its own"
    return pytest.mark.skipif(sanitized, reason=reason)(test)


def run_limited(script, *args, timeout=60, env=None, preexec_fn=None):
    return subprocess.run([sys.executable, "-c", LIMITS + script, *map(str, args)],
                          capture_output=True, text=True, timeout=timeout, env=env,
                          preexec_fn=preexec_fn)
