"""The picture of a test's curves with matplotlib, drawn as the command line's SVG draws them:
each curve flat between support intervals, and inside an interval a shaded box from the survival
before it to the survival after it (the estimate says how much mass lies in the interval, not
where); an interval of one point is a drop, one open above is shaded to the right edge."""

import math

GROUP_COLOURS = ("#0072B2", "#E69F00", "#009E73", "#CC79A7")
GROUP_DASHES = ("-", (0, (8, 4)), (0, (8, 3, 2, 3)), (0, (14, 4)))
POOLED_COLOUR = "#595959"
POOLED_DASHES = (0, (3, 3))
SHADE_OPACITY = 0.3


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as missing:
        raise ImportError("plot() needs matplotlib, which is not installed "
                          "(Debian: apt-get install python3-matplotlib; or pip install "
                          "matplotlib)") from missing
    return plt


def _draw(ax, rows, label, colour, dashes, x_min, x_max):
    """One curve from its support rows (left, right, mass, survival_after)."""
    xs, ys = [x_min], [1.0]
    before = 1.0
    for left, right, _, after in rows:
        left = max(left, x_min)
        xs.append(left)
        ys.append(before)
        if after == before:
            continue
        if left == right:
            xs.append(left)
            ys.append(after)
        else:
            right_shown = x_max if math.isinf(right) else right
            ax.fill_between([left, right_shown], after, before, color=colour,
                            alpha=SHADE_OPACITY, linewidth=0)
            ax.plot(xs, ys, color=colour, linestyle=dashes, linewidth=2)
            xs, ys = [right_shown], [after]
        before = after
    if rows and not math.isinf(rows[-1][1]):
        xs.append(x_max)
        ys.append(before)
    ax.plot(xs, ys, color=colour, linestyle=dashes, linewidth=2, label=label)


def plot_curves(result, ax=None, pooled=False, log_time=False, time_label="time"):
    plt = _pyplot()
    if ax is None:
        _, ax = plt.subplots()
    curves = result.curves
    finite = curves[["left", "right"]].to_numpy().ravel()
    finite = finite[[math.isfinite(v) and (v > 0 or not log_time) for v in finite]]
    x_max = float(finite.max()) * 1.05 if len(finite) else 1.0
    x_min = float(finite.min()) / 2 if log_time and len(finite) else 0.0
    groups = result.groups.sort_values("first", ascending=False)
    drawn = []
    if pooled:
        drawn.append(("pooled", f"pooled (n = {result.n})", POOLED_COLOUR, POOLED_DASHES))
    for k, (_, g) in enumerate(groups.iterrows()):
        drawn.append((g["label"], f'{g["label"]} (n = {g["size"]})',
                      GROUP_COLOURS[k % len(GROUP_COLOURS)], GROUP_DASHES[k % len(GROUP_DASHES)]))
    for name, label, colour, dashes in drawn:
        rows = curves[curves["curve"] == name][["left", "right", "mass", "survival_after"]]
        _draw(ax, [tuple(r) for r in rows.itertuples(index=False)], label, colour, dashes,
              x_min, x_max)
    if log_time:
        ax.set_xscale("log")
    ax.set_xlim(x_min if log_time else 0.0, x_max)
    ax.set_ylim(0.0, 1.02)
    ax.set_xlabel(time_label)
    ax.set_ylabel("survival")
    ax.legend(title="shaded: the mass lies somewhere inside")
    return ax
