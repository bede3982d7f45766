"""The picture of the curves with matplotlib: one shaded box per support interval that holds
mass and has a width, spanning from the survival before it to the survival after it, as the
command line's SVG shades them; and without matplotlib an ImportError that names it."""

import builtins

import pandas as pd
import pytest

import icsaddle
from conftest import EXAMPLE


def shaded_boxes(ax):
    """The (x0, x1, y0, y1) of every shaded box drawn on the axes."""
    boxes = []
    for collection in ax.collections:
        for path in collection.get_paths():
            xs, ys = path.vertices[:, 0], path.vertices[:, 1]
            boxes.append((xs.min(), xs.max(), ys.min(), ys.max()))
    return sorted(boxes)


def expected_boxes(curves, name, x_max):
    """By the curve file's rows: a box for each interval of positive width and mass."""
    boxes = []
    before = 1.0
    for row in curves[curves["curve"] == name].itertuples():
        if row.mass > 0 and row.left < row.right:
            right = x_max if row.right == float("inf") else row.right
            boxes.append((row.left, right, row.survival_after, before))
        before = row.survival_after
    return boxes


def test_each_group_shaded_where_its_mass_lies():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    result = icsaddle.test(pd.read_csv(EXAMPLE))
    ax = result.plot()
    x_max = ax.get_xlim()[1]
    expected = sorted(expected_boxes(result.curves, "control", x_max) +
                      expected_boxes(result.curves, "treated", x_max))
    drawn = shaded_boxes(ax)
    assert len(drawn) == len(expected)
    for box, want in zip(drawn, expected):
        assert box == pytest.approx(want)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert labels == ["control (n = 15)", "treated (n = 15)"]
    # The pooled fit on request, on axes given.
    fig, given = plt.subplots()
    assert result.plot(ax=given, pooled=True) is given
    assert [t.get_text() for t in given.get_legend().get_texts()][0] == "pooled (n = 30)"
    plt.close("all")


def test_without_matplotlib_an_import_error_names_it(monkeypatch):
    real_import = builtins.__import__

    def no_matplotlib(name, *args, **kwargs):
        if name == "matplotlib" or name.startswith("matplotlib."):
            raise ImportError(f"No module named {name!r}")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_matplotlib)
    result = icsaddle.test(str(EXAMPLE), methods="LR")
    with pytest.raises(ImportError, match="plot\\(\\) needs matplotlib"):
        result.plot()
