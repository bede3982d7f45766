"""The package gives the command line's doubles (==, not close) for the same study and options:
its results table holds the --csv file's fields, to_dict() is the --json document, its curves
are the --curve file; for the study as a DataFrame, as the file's path and as plain arrays."""

import math
import sys

import numpy as np
import pandas as pd
import pytest

import icsaddle
from conftest import EXAMPLE

SMALLEST_NORMAL = sys.float_info.min

# Options of the command line and the same run's keyword arguments.
CASES = [
    ([], {}),
    (["--methods", "LR,gm,SZZ"], {"methods": ["LR", "gm", "SZZ"]}),
    (["--methods", "FH(0,1),SGE,FH(1,0.5)"], {"methods": "FH(0,1), SGE,FH(1,0.5)"}),
    (["--methods", "fh(2,0)"], {"methods": ["fh(2,0)"]}),
    (["--first", "treated"], {"first": "treated"}),
    (["--alternative", "less"], {"alternative": "less"}),
    (["--saddlepoint", "lattice", "--methods", "GM,LR"],
     {"saddlepoint": "lattice", "methods": "GM,LR"}),
    (["--alternative", "greater", "--first", "treated", "--permutation", "mc", "--samples", "999"],
     {"alternative": "Greater", "first": "treated", "permutation": "mc", "samples": 999}),
    (["--engine", "fast"], {"engine": "Fast"}),
    (["--engine", "classic", "--methods", "PPL"], {"engine": "classic", "methods": "PPL"}),
    (["--permutation", "mc", "--samples", "3000", "--seed", "11"],
     {"permutation": "mc", "samples": 3000, "seed": 11}),
    (["--permutation", "mc", "--samples", "500"], {"permutation": "mc", "samples": 500}),
    (["--permutation", "auto", "--methods", "GM"], {"permutation": "auto", "methods": "GM"}),
    (["--no-estimate"], {"estimate": False}),
    (["--level", "0.8", "--estimate"], {"level": 0.8, "estimate": True}),
]


def same_field(field, value, kind):
    """A CSV field and the DataFrame's value: empty is NaN (numbers) or None (texts); a number
    is the same double; a p-value written from its logarithm below the smallest double is the
    double that underflowed."""
    if field == "":
        return value is None if kind == "text" else math.isnan(value)
    if kind == "text":
        return value == field
    written = float(field)
    if math.isnan(written):
        return math.isnan(value)
    if written == 0.0 and field != "0" and 0.0 <= value < SMALLEST_NORMAL:
        return True
    return written == value


def assert_same_table(frame, written):
    header, rows = written
    assert list(frame.columns) == header
    assert len(frame) == len(rows)
    for name in header:
        kind = "number" if frame[name].dtype == np.float64 else "text"
        for r, row in enumerate(rows):
            field = row[header.index(name)]
            assert same_field(field, frame[name].iloc[r], kind), (name, r, field,
                                                                    frame[name].iloc[r])


def without_source(document):
    """The document without the keys that say where the study came from."""
    return {k: v for k, v in document.items() if k not in ("file", "layout", "separator",
                                                           "columns")}


def assert_file_and_frame_as_command_line(command_line, path, frame, options, keywords):
    """Writes `frame` to `path`, runs the command line on it with `options`, and holds the
    results, curves and document of the package's run with `keywords`, on the file and on the
    frame, to the command line's files. Returns the frame's result and the command line's run."""
    frame.to_csv(path, index=False, na_rep="NA")
    cli = command_line(path, *options)
    for data in (str(path), frame):
        result = icsaddle.test(data, **keywords)
        assert_same_table(result.results, cli.methods)
        assert_same_table(result.curves, cli.curves)
        assert without_source(result.to_dict()) == without_source(cli.document)
    return result, cli


def study_forms(path):
    """The study three ways: its file's path, a DataFrame read by pandas, plain arrays."""
    frame = pd.read_csv(path)
    return {
        "path": (str(path), {}),
        "frame": (frame, {}),
        "arrays": (None, {"left": frame["left"].to_numpy(), "right": frame["right"].to_numpy(),
                          "group": frame["group"].to_list()}),
    }


@pytest.mark.parametrize("options,keywords", CASES)
def test_example_gives_the_command_lines_doubles(command_line, options, keywords):
    cli = command_line(EXAMPLE, *options)
    for form, (data, columns) in study_forms(EXAMPLE).items():
        result = icsaddle.test(data, **columns, **keywords)
        assert_same_table(result.results, cli.methods)
        assert_same_table(result.curves, cli.curves)
        document = result.to_dict()
        if form == "path":
            assert document == cli.document
        else:
            assert without_source(document) == without_source(cli.document)
            assert document["file"] is None and document["layout"] == "frame"
            assert document["columns"] == {"left": "left", "right": "right", "group": "group"}
        support = cli.document["fit"]["support"]
        assert result.fit.to_dict("records") == [
            {k: (math.inf if v is None else v) for k, v in row.items()} for row in support]
        assert result.first_group == cli.document["first_group"]
        assert result.alternative == cli.document["alternative"]
        assert result.groups.equals(pd.json_normalize(cli.document["groups"]))


def test_exact_permutation_on_a_small_study(command_line, tmp_path):
    # 14 subjects of the example: C(14, 7) = 3432 assignments, all counted.
    frame = pd.read_csv(EXAMPLE).iloc[list(range(0, 7)) + list(range(15, 22))]
    path = tmp_path / "small.csv"
    frame.to_csv(path, index=False, na_rep="NA")
    cli = command_line(path, "--permutation", "exact")
    for data in (str(path), frame):
        result = icsaddle.test(data, permutation="exact")
        assert_same_table(result.results, cli.methods)
        assert without_source(result.to_dict()) == without_source(cli.document)
    assert cli.document["methods"][0]["permutation_exact"] is True


def test_open_ends_in_every_spelling_of_a_double(command_line, tmp_path):
    # The table's open ends written as the text reader takes them, and the same ends as the
    # doubles a DataFrame holds: NaN, 0 and -inf below, NaN and inf above.
    text = ("left,right,group\n"
            "NA,4,a\n0,5,a\n-Inf,3,b\n2,Inf,a\n3,NA,b\n1,1,b\n2.5,6,a\n1,7,b\n")
    path = tmp_path / "ends.csv"
    path.write_text(text)
    frame = pd.DataFrame({
        "left": [np.nan, 0.0, -np.inf, 2.0, 3.0, 1.0, 2.5, 1.0],
        "right": [4.0, 5.0, 3.0, np.inf, np.nan, 1.0, 6.0, 7.0],
        "group": ["a", "a", "b", "a", "b", "b", "a", "b"],
    })
    cli = command_line(path)
    result = icsaddle.test(frame)
    assert_same_table(result.results, cli.methods)
    assert without_source(result.to_dict()) == without_source(cli.document)


def test_labels_as_the_text_of_any_values(command_line, tmp_path):
    # Integer labels: as text "2" and "10", ordered as numbers, so "2" is the first group.
    frame = pd.read_csv(EXAMPLE)
    frame["group"] = frame["group"].map({"control": 10, "treated": 2})
    path = tmp_path / "numbers.csv"
    frame.to_csv(path, index=False, na_rep="NA")
    cli = command_line(path)
    for data in (frame, frame.astype({"group": "category"})):
        result = icsaddle.test(data)
        assert result.first_group == "2"
        assert without_source(result.to_dict()) == without_source(cli.document)


def test_npmle_alone_is_the_curve_files_rows(command_line):
    cli = command_line(EXAMPLE)
    frame = pd.read_csv(EXAMPLE)
    assert_same_table(icsaddle.npmle(frame, group="group"), cli.curves)
    pooled = icsaddle.npmle(frame)
    assert list(pooled["curve"].unique()) == ["pooled"]
    header, rows = cli.curves
    assert_same_table(pooled, (header, [r for r in rows if r[0] == "pooled"]))
    assert_same_table(icsaddle.npmle(str(EXAMPLE)), (header, [r for r in rows
                                                               if r[0] == "pooled"]))


@pytest.mark.parametrize("options,keywords", [
    (["--strata", "site"], {"strata": "site"}),
    (["--strata", "site", "--methods", "LR,FH(0,1)", "--permutation", "mc", "--samples", "2000"],
     {"strata": "site", "methods": "LR,FH(0,1)", "permutation": "mc", "samples": 2000}),
])
def test_strata_give_the_command_lines_doubles(command_line, tmp_path, options, keywords):
    # The example in three sites, one of them with the first group only.
    frame = pd.read_csv(EXAMPLE)
    frame["site"] = ["north", "south", "east"] * 10
    frame.loc[(frame["site"] == "east") & (frame["group"] == "treated"), "site"] = "west"
    result, _ = assert_file_and_frame_as_command_line(command_line, tmp_path / "sites.csv", frame,
                                                      options, keywords)
    assert result.to_dict()["columns"]["strata"] == "site"


@pytest.mark.parametrize("groups,options,keywords", [
    (["a", "b", "c"], [], {}),
    (["a", "b", "c"], ["--control", "b", "--methods", "LR,GM"],
     {"control": "b", "methods": "LR,GM"}),
    (["1", "2", "4"], ["--trend"], {"trend": True}),
    (["lo", "mid", "hi"], ["--trend", "--trend-scores", "lo=0,mid=1,hi=3"],
     {"trend": True, "trend_scores": {"lo": 0, "mid": 1, "hi": 3}}),
    (["control", "treated"], ["--trend"], {"trend": True}),
])
def test_groups_and_trends_give_the_command_lines_doubles(command_line, tmp_path, groups,
                                                          options, keywords):
    frame = pd.read_csv(EXAMPLE)
    frame["group"] = (groups * 15)[:30]
    result, cli = assert_file_and_frame_as_command_line(command_line, tmp_path / "groups.csv",
                                                        frame, options, keywords)
    if len(groups) > 2:
        assert result.pairwise.to_dict("records") == cli.document["pairwise"]
