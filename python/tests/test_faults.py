"""Faults are Python exceptions, never a crash: a fault of the data is a ValueError naming its
row, its column and the rule, a bad option a ValueError naming the option, memory that cannot
be had a MemoryError; a long run leaves the interpreter lock to other threads."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pandas as pd
import pytest

import icsaddle
from conftest import EXAMPLE

INF = np.inf
NAN = np.nan


def frame(left, right, group):
    return pd.DataFrame({"left": left, "right": right, "group": group})


DATA_FAULTS = [
    ("negative left end", frame([1, -2, 1], [2, 3, 4], list("aba")),
     'row 1, column "left": negative time: left end -2'),
    ("left end +inf", frame([1, INF], [2, INF], list("ab")),
     'row 1, column "left": no left end: left end inf'),
    ("right end 0", frame([0, 1], [0, 2], list("ab")),
     'row 0, column "right": no right end: right end 0'),
    ("left above right", frame([1, 5], [2, 3], list("ab")),
     'row 1, column "right": left end above right end: 5 > 3'),
    ("missing label", frame([1, 1, 1], [2, 2, 2], ["a", None, "b"]),
     'row 1, column "group": no group label'),
    ("NaN label", frame([1, 1, 1], [2, 2, 2], [1.0, NAN, 2.0]),
     'row 1, column "group": no group label'),
    ("65 labels", frame([1] * 65, [2] * 65, [f"g{k}" for k in range(65)]),
     'row 64, column "group": more than 64 group labels, from "g0", "g1"'),
    ("one label", frame([1, 1], [2, 2], list("aa")),
     'column "group": one group label only, "a"'),
    ("one row", frame([1], [2], ["a"]), "1 row of data, but a test needs 2 or more"),
    ("a time that is no number", frame([1, "soon"], [2, 3], list("ab")),
     "row 1, column \"left\": not a number: 'soon'"),
    ("a column that is not there", pd.DataFrame({"left": [1], "upper": [2], "group": ["a"]}),
     'no column "right" in the data; its columns are "left", "upper", "group"'),
]


@pytest.mark.parametrize("what,data,message", DATA_FAULTS, ids=[c[0] for c in DATA_FAULTS])
def test_a_fault_of_the_data_is_a_value_error_naming_row_and_rule(what, data, message):
    with pytest.raises(ValueError) as raised:
        icsaddle.test(data)
    assert message in str(raised.value)


def test_an_enumeration_beyond_the_exact_limit_is_refused():
    # Three groups of ten: 30! / (10!)^3, about 5.6e12 assignments.
    data = pd.read_csv(EXAMPLE).assign(group=list("abc") * 10)
    with pytest.raises(ValueError, match="exceeds the exact limit of 10000000"):
        icsaddle.test(data, permutation="exact", methods="LR")


def test_a_first_group_is_for_two_groups():
    with pytest.raises(ValueError, match='a first group "a" names the summed group of a '
                                         "two-group test, but the data have 3 group labels"):
        icsaddle.test(frame([1, 1, 1], [2, 2, 2], list("abc")), first="a")


def test_a_missing_stratum_names_its_row():
    data = frame([1, 1, 1, 1], [2, 2, 2, 2], list("abab")).assign(site=["x", "y", None, "x"])
    with pytest.raises(ValueError, match=r'^row 2, column "site": no stratum'):
        icsaddle.test(data, strata="site")


def test_the_row_is_named_by_its_index_label_too():
    data = frame([1, -2, 1], [2, 3, 4], list("aba")).set_axis(["p1", "p2", "p3"])
    with pytest.raises(ValueError, match=r"row 1 \(index 'p2'\), column \"left\""):
        icsaddle.test(data)


def test_a_fault_of_a_file_names_its_line(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bad.csv").write_text("left,right,group\n1,2,a\n3,-1,b\n")
    with pytest.raises(ValueError, match=r"^bad.csv, line 3, column 2 \"right\": negative time"):
        icsaddle.test("bad.csv")
    with pytest.raises(ValueError, match="^missing.csv: cannot open"):
        icsaddle.test("missing.csv")


OPTION_FAULTS = [
    ({"methods": ["LR", "XYZ"]},
     "methods: 'XYZ' is not a method code (SGE, SGL, GM, PPL, LR, FS, SZZ, FH(rho,gamma))"),
    ({"methods": "LR,lr"}, "methods: method 'lr' is named twice"),
    ({"methods": "FH(0,1), fh(0, 1.0)"}, "methods: method 'fh(0, 1.0)' is named twice"),
    ({"engine": "quick"}, 'engine must be "auto", "classic" or "fast"'),
    ({"saddlepoint": "discrete"}, 'saddlepoint must be "continuous" or "lattice"'),
    ({"alternative": "two.sided"}, 'alternative must be "two-sided", "less" or "greater"'),
    ({"permutation": "all"}, 'permutation must be None, "exact", "mc" or "auto"'),
    ({"permutation": "mc", "samples": 0}, "samples must be at least 1"),
    ({"permutation": "mc", "samples": 10**13},
     "10000000000000 Monte Carlo draws would take about"),
    ({"first": "nobody"}, 'no group is labelled "nobody"; the labels are "control" and "treated"'),
    ({"threads": -1}, "threads must be 0"),
    ({"control": "treated"}, "control names the group the pairwise tests of three or more"),
    ({"trend": True, "trend_scores": {"control": 1, "placebo": 2}},
     'trend_scores names no group: "placebo"; the groups are "control", "treated"'),
    ({"trend": True, "trend_scores": {"control": 1}},
     'trend_scores gives no score to the group "treated"'),
]


@pytest.mark.parametrize("keywords,message", OPTION_FAULTS)
def test_a_bad_option_is_a_value_error_naming_it(keywords, message):
    with pytest.raises(ValueError) as raised:
        icsaddle.test(str(EXAMPLE), **keywords)
    assert message in str(raised.value)


def test_memory_that_cannot_be_had_is_a_memory_error():
    # In a process of its own whose address space is capped a little above what it holds
    # before the run: the analysis of a million subjects needs far more, and must end in a
    # MemoryError, not in a crash.
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import icsaddle
        n = 1_000_000
        rng = np.random.default_rng(1)
        left = rng.uniform(0, 10, n)
        data = {"left": left, "right": left + rng.uniform(0.5, 2, n),
                "group": np.where(np.arange(n) % 2 == 0, "a", "b")}
        study = icsaddle._study(data, None, None, None, None, None)
        with open("/proc/self/statm") as statm:
            size = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + 64 * 2**20, resource.RLIM_INFINITY))
        try:
            icsaddle._core.analyse(study, [], "auto", "", 1000, 1, 1000, 1)
        except MemoryError:
            print("MemoryError")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "MemoryError"


def test_a_long_run_leaves_the_interpreter_lock_to_other_threads():
    n = 50_000
    rng = np.random.default_rng(3)
    left = rng.uniform(0, 10, n)
    data = {"left": left, "right": left + 1.0, "group": np.where(np.arange(n) % 2, "a", "b")}
    study = icsaddle._study(data, None, None, None, None, None)
    ticks = []
    running = threading.Event()
    stopped = threading.Event()

    def tick():
        running.set()
        while not stopped.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    running.wait()
    start = time.monotonic()
    icsaddle._core.analyse(study, ["LR"], "fast", "", 1000, 1, 1000, 1)
    end = time.monotonic()
    stopped.set()
    ticker.join()
    # The other thread went on ticking through the call: held by the analysis, the lock would
    # have left one gap as long as the call.
    inside = [t for t in ticks if start <= t <= end]
    assert len(inside) >= 2
    gaps = np.diff([start] + inside + [end])
    assert gaps.max() < 0.5 * (end - start)


def test_ctrl_c_stops_a_long_run_with_keyboard_interrupt():
    # A Monte Carlo run of 10^10 draws (hours) in a process of its own, interrupted as Ctrl-C
    # does once it runs: it ends with KeyboardInterrupt, the run's threads stopped, well before
    # the draws could have been made.
    script = textwrap.dedent("""
        import sys, time
        import icsaddle
        print("start", flush=True)
        try:
            icsaddle.test(sys.argv[1], methods="LR", permutation="mc", samples=10**10)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
    """)
    process = subprocess.Popen([sys.executable, "-c", script, str(EXAMPLE)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout.readline().strip() == "start"
    time.sleep(1.0)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    assert out.strip() == "KeyboardInterrupt"


def test_progress_is_reported_and_an_exception_in_it_stops_the_run():
    calls = []

    class Enough(Exception):
        pass

    def progress(stage, done, total):
        calls.append((stage, done, total))
        if stage == "Monte Carlo" and done > 0:
            raise Enough

    with pytest.raises(Enough):
        icsaddle.test(str(EXAMPLE), methods="LR", permutation="mc", samples=10**10,
                      progress=progress)
    stage, done, total = calls[-1]
    assert stage == "Monte Carlo" and total == 10**10 and 0 < done < total
    assert all(0 <= d <= t or t == 0 for _, d, t in calls)
