"""Two-sample tests for interval-censored event times, with the permutation p-values of the
icsaddle program: the pooled NPMLE by EM-ICM, seven kinds of scores, and for each score's
statistic its double-saddlepoint (Skovgaard) and normal p-values, or a mid-p value at an end of
its permutation support, and on request exact or Monte Carlo permutation p-values.

    import pandas as pd, icsaddle
    study = pd.read_csv("study.csv")
    result = icsaddle.test(study, left="left", right="right", group="group")
    print(result.results[["method", "z", "skovgaard_two_sided"]])
    result.plot()

Every number comes from the same library as the command line `icsaddle FILE`: `result.results`
has the columns of its --csv file and `result.to_dict()` equals its --json document, double for
double.
"""

import json
import os
from collections.abc import Mapping

import numpy as np
import pandas as pd

from . import _core
from ._core import NumericError

__all__ = ["test", "npmle", "TestResult", "NumericError"]
__version__ = _core.VERSION


def _frame(columns):
    """A DataFrame from the library's table: (name, values) pairs in column order."""
    return pd.DataFrame({name: values for name, values in columns},
                        columns=[name for name, _ in columns])


def _column(data, name, role):
    """The column `name` of a DataFrame or mapping, or the array given for `role` itself."""
    if data is None:
        if name is None or isinstance(name, str):
            raise ValueError(f"{role}: give the data (a DataFrame or a mapping of columns), "
                             f"or the {role} values themselves")
        return pd.Series(np.asarray(name) if not isinstance(name, pd.Series) else name)
    if not isinstance(name, str):
        raise ValueError(f"{role} must name a column of the data, not {name!r}")
    try:
        values = data[name]
    except (KeyError, IndexError):
        names = ", ".join(f'"{c}"' for c in list(data.keys())[:12])
        raise ValueError(f'no column "{name}" in the data; its columns are {names}') from None
    return values if isinstance(values, pd.Series) else pd.Series(np.asarray(values))


def _times(values, name):
    """The times of one column as float64, missing values NaN; a value that is not a number is
    a ValueError naming its row."""
    numbers = pd.to_numeric(values, errors="coerce")
    bad = numbers.isna() & values.notna()
    if bad.any():
        row = int(np.flatnonzero(bad.to_numpy())[0])
        raise ValueError(f'row {row}, column "{name}": not a number: {values.iloc[row]!r} '
                         "(a time is a positive number, or NaN for an open end)")
    return numbers.to_numpy(dtype="float64", na_value=np.nan)


def _labels(values):
    """A column of labels as codes (-1 where missing) and the text of each code."""
    codes, uniques = pd.factorize(values)
    return np.asarray(codes, dtype="int64"), [str(u) for u in uniques]


def _study(data, left, right, group, first, sep, strata=None, grouped=True):
    if isinstance(data, (str, os.PathLike)):
        for role, name in (("left", left), ("right", right), ("group", group),
                           ("strata", strata)):
            if name is not None and not isinstance(name, str):
                raise ValueError(f"{role} must name a column of the file, not {name!r}")
        return _core.study_from_file(os.fspath(data), sep or "", left or "", right or "",
                                     group or "", strata or "",
                                     "" if first is None else str(first))
    if data is not None and not isinstance(data, (pd.DataFrame, Mapping)):
        raise ValueError("data must be a DataFrame, a mapping of columns or a file's path, "
                         f"not {type(data).__name__}")
    left = "left" if left is None else left
    right = "right" if right is None else right
    group = "group" if group is None and grouped else group
    names = [n if isinstance(n, str) else r for n, r in
             ((left, "left"), (right, "right"), (group, "group"), (strata, "strata"))]
    left_values = _column(data, left, "left")
    right_values = _column(data, right, "right")
    none = (np.zeros(0, dtype="int64"), [])
    codes, labels = none if group is None else _labels(_column(data, group, "group"))
    strata_codes, strata_labels = (none if strata is None
                                   else _labels(_column(data, strata, "strata")))
    index = data.index if isinstance(data, pd.DataFrame) else None
    try:
        return _core.study_from_columns(_times(left_values, names[0]),
                                        _times(right_values, names[1]), codes, labels,
                                        strata_codes, strata_labels, names,
                                        "" if first is None else str(first))
    except ValueError as fault:
        raise ValueError(_with_index_label(str(fault), index)) from None


def _with_index_label(message, index):
    """A message naming "row R" (a position) with the DataFrame's own label of that row, when
    the index is not the positions themselves."""
    if index is None or isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1:
        return message
    if not message.startswith("row "):
        return message
    position = message[4:].split(",", 1)[0]
    if not position.isdigit() or int(position) >= len(index):
        return message
    return f"row {position} (index {index[int(position)]!r})" + message[4 + len(position):]


def _methods(methods):
    if methods is None:
        return []
    if isinstance(methods, str):
        return [methods]
    return [str(m) for m in methods]


def _estimate(estimate):
    if estimate is None:
        return "auto"
    if estimate is True or estimate is False:
        return "always" if estimate else "never"
    raise ValueError(f"estimate must be None, True or False, not {estimate!r}")


def test(data=None, left=None, right=None, group=None, strata=None, first=None,
         alternative="two-sided", methods=None, permutation=None, samples=None, seed=None,
         exact_limit=None, engine="auto", threads=0, sep=None, progress=None, trend=False,
         trend_scores=None, control=None, saddlepoint="continuous", estimate=None, level=0.95,
         long_run=False):
    """Tests whether the groups of `data` differ in the distribution of an interval-censored
    event time; the numbers of the command line `icsaddle FILE` with the same options.

    data: a pandas DataFrame, a mapping of column names to arrays, or the path of a table file
        (read by the table mode's reader, the classic layout too). None: `left`, `right` and
        `group` are the arrays themselves.
    left, right, group: the columns of the interval's ends and of the group labels (for a
        DataFrame by default "left", "right" and "group"; for a file the table mode's defaults).
        An end is a positive number; open below is NaN, 0 or -inf, open above NaN or inf; left
        equal to right an exact time. Labels are compared as text (str of each value).
    strata: the column of strata (None: no strata), for a stratified test: each stratum fitted
        and scored on its own, the statistic summed over the strata that hold both groups, the
        permutations within strata. Every subject needs a stratum value.
    first: the label of the group whose scores are summed (default: the label that sorts first,
        numerically when both labels are numbers); two groups only.
    Three or more groups are tested as a whole (the k-sample statistic per method, with the
    pairwise tests and Holm's adjustment, each pair against `control` when given); trend=True
    tests a trend over the ordered groups with `trend_scores` (a mapping of label to score;
    default the labels' values when all are numbers, else 1..k in label order).
    alternative: what each method's p_value answers, chosen before seeing the data: the first
        group's score sum S against its null mean, "two-sided", "less" (P(S' <= S)) or
        "greater" (P(S' >= S)).
    methods: method codes ("SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ", and "FH(rho,gamma)" for
        the G(rho, gamma) weight s^rho (1 - s)^gamma) in the order to report them, a list or a
        comma-separated text; default the seven.
    permutation: None, "exact" (the exact permutation law), "mc" (`samples` Monte Carlo draws
        from `seed`) or "auto" (exact where its work is at most about a second, else bounds or
        draws); a run estimated beyond an hour is refused (a ValueError) unless long_run=True.
    engine: "auto", "classic" or "fast"; threads: 0 for one per processor.
    saddlepoint: the approximation's form, "continuous" or "lattice" (the mid-p of a lattice of
        sums by continuity-corrected tails, where the scores' differences lie on one).
    sep: for a file only, the separator ("auto", "comma", "semicolon", "tab", "blanks").
    progress: None, or a function called about every 50 ms of a run with (stage, done, total):
        the stage's name ("fit", "score methods", "exact enumeration", "Monte Carlo", ...) and
        its units done out of total (0 when not known); an exception it raises stops the run.
    estimate: each method's time ratio theta (theta > 1: the first group's times are longer)
        with its interval at `level` by inverting the test, in the columns time_ratio,
        time_ratio_ci_low, time_ratio_ci_high and time_ratio_note; None estimates it up to
        10000 subjects (above, the note says why not), True whatever the size, False never (the
        columns are left out), as the command line's default, --estimate and --no-estimate.
    level: the confidence level of the time ratio's interval, between 0 and 1.

    Raises ValueError for a fault of the data (naming the row, the column and the rule) or of an
    option, MemoryError, NumericError for a terminal error of the numerical routines, and
    KeyboardInterrupt when interrupted.
    """
    study = _study(data, left, right, group, first, sep, strata)
    run = _core.analyse(study, _methods(methods), engine,
                        "" if permutation is None else str(permutation),
                        _core.DEFAULT_SAMPLES if samples is None else int(samples),
                        _core.DEFAULT_SEED if seed is None else int(seed),
                        _core.DEFAULT_EXACT_LIMIT if exact_limit is None else int(exact_limit),
                        int(threads), progress, str(alternative), bool(trend),
                        [(str(k), float(v)) for k, v in (trend_scores or {}).items()],
                        "" if control is None else str(control), str(saddlepoint),
                        _estimate(estimate), float(level), bool(long_run))
    return TestResult(run)


# Not a test function or class for pytest, when a test module imports them by name.
test.__test__ = False


def npmle(data=None, left=None, right=None, group=None, engine="auto", threads=0, sep=None,
          progress=None):
    """The NPMLE of the event time's distribution alone: a DataFrame with the columns of the
    command line's --curve file (curve, left, right, mass, survival_after), the pooled fit of
    every subject ("pooled") and, when `group` names a column, each group's own in label order.
    The data, the columns and progress as for test()."""
    grouped = group is not None
    if isinstance(data, (str, os.PathLike)):
        # A table file always has its group column; its groups are left out unless asked for.
        study = _study(data, left, right, group, None, sep)
    else:
        study = _study(data, left, right, group, None, sep, grouped=False)
    return _frame(_core.curves(study, engine, int(threads), grouped, progress))


class TestResult:
    """The outcome of test().

    results      a DataFrame, one row per method, with the command line's CSV columns (NaN
                 where a value does not apply, as that file leaves the field empty)
    fit          the pooled NPMLE: left, right, mass, survival_after per support interval
    groups       a DataFrame of the groups as the JSON document has them: label, size, first,
                 the subjects by kind of interval, the median of the group's own NPMLE
    first_group  the label of the group whose scores are summed
    alternative  what the results' p_value column answers
    curves       the pooled fit and each group's own NPMLE (the --curve file's rows)
    pairwise     for three or more groups, the pairwise tests with Holm's adjustment
    to_dict()    the command line's JSON document
    plot(ax)     the group curves with matplotlib
    """

    def __init__(self, run):
        self._run = run
        self._document = json.loads(run.json())
        self.results = _frame(run.results())
        self.fit = _frame(run.fit())
        self.curves = _frame(run.curves())
        # One row per group, the document's nested records as columns ("median.low").
        self.groups = pd.json_normalize(self._document["groups"])
        self.first_group = self._document["first_group"]
        self.alternative = self._document["alternative"]
        # The pairwise tests of three or more groups (first, second, method, p_value,
        # p_adjusted), as the document has them; None for two groups.
        pairwise = self._document.get("pairwise")
        self.pairwise = None if pairwise is None else pd.DataFrame(pairwise)
        self.n = self._document["n"]

    def to_dict(self):
        """The command line's --json document of the same run, as Python objects."""
        return json.loads(self._run.json())

    def plot(self, ax=None, pooled=False, log_time=False, time_label="time"):
        """Draws each group's NPMLE survival curve on `ax` (a new figure's axes when None): flat
        between support intervals, and shaded inside each, from the survival before it to the
        survival after it, since the estimate does not say where in the interval its mass
        lies. Returns the axes."""
        from ._plot import plot_curves
        return plot_curves(self, ax=ax, pooled=pooled, log_time=log_time, time_label=time_label)

    def __repr__(self):
        groups = ", ".join(
            f'"{g["label"]}" ({g["size"]}{", first" if g.get("first") else ""})'
            for g in self._document["groups"])
        fit = self._document["fit"]
        state = "converged" if fit["converged"] else "not converged"
        m = fit["support_intervals"]
        head = (f"icsaddle test of {self.n} subjects in groups {groups}; pooled NPMLE "
                f"{m} support interval{'' if m == 1 else 's'}, {state}; p_value {self.alternative}")
        shown = [c for c in ("method", "statistic", "z", "later_group", "p_value", "p_source",
                             "permutation_p_two_sided", "k_sample_statistic", "k_sample_p_chisq",
                             "trend_z", "trend_p_value")
                 if c in self.results.columns]
        with pd.option_context("display.width", 120, "display.max_columns", 20):
            table = self.results[shown].to_string(index=False, na_rep="-")
        return head + "\n" + table


TestResult.__test__ = False
