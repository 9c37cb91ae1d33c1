"""A survey season of microlensing events, fitted on a Dask cluster.

Simulates N events (finite sources crossed or nearly crossed by the lens, with
t_E, rho and u0 / rho drawn per event from a fixed seed) and fits each with
examples/events.py's limb-darkened fit, one Dask task per event. By default on
a LocalCluster of one worker process per core (one thread each); with
--scheduler on a running cluster. Writes a CSV of true and fitted parameters,
errors, chi^2 and fit times, and a one-page summary plot, to --output.

    python3 examples/survey.py [--events N] [--scheduler ADDRESS] [--output DIR] [--timeout S]

Every finished fit is appended to DIR/survey.csv.partial as it arrives; when
all are done they are written, in event order, to DIR/survey.csv (through a
temporary file renamed into place) and the partial file is removed. A run
that finds fits of an earlier run in DIR resumes: it fits only the others.
When the scheduler is lost mid-survey the client reconnects and the fits not
yet finished are submitted again; if it does not come back within --timeout,
the survey stops, keeping what it has. It also stops, with a message and a
non-zero status, when no worker joins within --timeout or no fit finishes
within --timeout (a scheduler whose workers cannot run the tasks).

Workers are started by spawning fresh interpreters (never forked), and every
task runs with CAUSTIX_NUM_THREADS=1: the tasks already keep every core busy.
On a running cluster (--scheduler), the workers need caustix, NumPy and
SciPy installed; the client uploads events.py to them. Start them with
CAUSTIX_NUM_THREADS=1 in their environment (events.py sets it too, if caustix
has not started its pool):

    CAUSTIX_NUM_THREADS=1 dask worker tcp://HOST:8786 --nthreads 1

Ctrl-C stops the survey, keeping the fits so far for the next run.
"""

import argparse
import csv
import os
import pathlib
import sys
import time
from collections.abc import Callable, Iterable, Sequence
from typing import Any, cast

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import events  # noqa: E402

# One fitted event: the columns of events.SURVEY_FIELDS.
Row = dict[str, float]


class SurveyError(Exception):
    """The cluster could not finish the survey; the message says why."""


def parse(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--events", type=int, default=64, help="number of events (default 64)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="LocalCluster worker processes (default: one per core)")
    parser.add_argument("--output", default="build/survey", help="directory for the CSV and PNG")
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="seconds to wait for the scheduler, a worker, or the next finished fit (default 10)")
    return parser.parse_args(argv)


def connect(args: argparse.Namespace) -> tuple[Any, Any]:
    import dask
    from dask.distributed import Client, LocalCluster

    # Fresh interpreters, never forks.
    dask.config.set({"distributed.worker.multiprocessing-method": "spawn"})
    if args.scheduler:
        client = Client(args.scheduler, timeout=args.timeout)
        # The workers of a running cluster import the fits' module from the
        # client (caustix itself must be installed on them).
        client.upload_file(str(HERE / "events.py"))
        return client, None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, env={"CAUSTIX_NUM_THREADS": "1",
                                                         "PYTHONPATH": os.pathsep.join(sys.path)})
    return Client(cluster), cluster


def fit_on_cluster(client: Any, count: int, show_progress: bool = True) -> list[Row]:
    """Fits events 0..count-1 as one task each; rows in event order."""
    from dask.distributed import progress

    futures = client.map(events.fit_survey_event, range(count), pure=False)
    if show_progress:
        progress(futures)
        print()
    rows: list[Row] = client.gather(futures)
    return rows


def wait_for_workers(client: Any, timeout: float) -> None:
    try:
        client.wait_for_workers(1, timeout=timeout)
    except (TimeoutError, OSError) as error:
        raise SurveyError(f"no Dask worker joined the scheduler at {client.scheduler.address} "
                          f"within {timeout:g} s") from error


def fit_incrementally(client: Any, todo: Iterable[int], on_row: Callable[[Row], None], timeout: float,
                      attempts: int = 3, wait: Callable[..., Any] | None = None) -> None:
    """Fits the events in `todo`, handing each row to on_row as it arrives.
    Fits lost with the scheduler are submitted again once the client has
    reconnected; after `attempts` losses in a row with nothing finished in
    between, the survey gives up. (`wait` is dask's, or a stand-in.)"""
    from concurrent.futures import CancelledError

    if wait is None:
        from dask.distributed import wait as dask_wait

        wait = cast(Callable[..., Any], dask_wait)

    todo = list(todo)
    losses = 0
    while todo:
        lost = False
        try:
            futures = dict(zip(client.map(events.fit_survey_event, todo, pure=False), todo))
            remaining = set(futures)
            while remaining and not lost:
                done, remaining = wait(remaining, timeout=timeout, return_when="FIRST_COMPLETED")
                for future in done:
                    if future.status == "error":
                        raise SurveyError(f"event {futures[future]} failed on the cluster: {future.exception()!r}")
                    if future.status != "finished":
                        lost = True
                        continue
                    on_row(future.result())
                    todo.remove(futures[future])
                    losses = 0
        except TimeoutError as error:
            raise SurveyError(f"no fit finished within {timeout:g} s: the workers cannot run the tasks "
                              f"(can they import examples/events.py?)") from error
        except (CancelledError, OSError):
            # The scheduler went away, while tasks were submitted, waited for
            # or fetched (a closed connection is an OSError).
            lost = True
        if lost:
            losses += 1
            if losses > attempts:
                raise SurveyError(f"lost the scheduler {attempts} times without a fit finishing")
            print(f"survey: lost the scheduler with {len(todo)} fits to go; reconnecting", file=sys.stderr)
            deadline = time.monotonic() + timeout
            while client.status != "running" and time.monotonic() < deadline:
                time.sleep(0.1)
            if client.status != "running":
                raise SurveyError(f"the scheduler did not come back within {timeout:g} s")
            wait_for_workers(client, max(deadline - time.monotonic(), 1.0))


def read_rows(path: pathlib.Path) -> dict[int, Row]:
    """The finished fits of an earlier run, by event. A fit is a whole line:
    the last line of a file whose writer was stopped may lack its end (and a
    field cut short still reads as a number), so a line without its newline
    is dropped, and so is a line without every field."""
    if not path.exists():
        return {}
    lines = path.read_text().splitlines(keepends=True)
    whole = [line for line in lines if line.endswith("\n")]
    rows: dict[int, Row] = {}
    for row in csv.DictReader(whole):
        try:
            if None in row or any(row.get(k) in (None, "") for k in events.SURVEY_FIELDS):
                continue
            rows[int(row["event"])] = {k: (int(v) if k in ("event", "dof", "evaluations") else float(v))
                                       for k, v in row.items()}
        except (KeyError, TypeError, ValueError):
            continue
    return rows


def append_row(path: pathlib.Path, row: Row) -> None:
    """Appends one finished fit, on disk before the next arrives."""
    new = not path.exists() or path.stat().st_size == 0
    with open(path, "a", newline="") as f:
        out = csv.DictWriter(f, fieldnames=events.SURVEY_FIELDS, lineterminator="\n")
        if new:
            out.writeheader()
        out.writerow(row)
        f.flush()
        os.fsync(f.fileno())


def write_csv(rows: list[Row], path: pathlib.Path) -> None:
    """The whole table, in event order, through a file renamed into place."""
    temporary = path.with_name(path.name + ".tmp")
    with open(temporary, "w", newline="") as f:
        out = csv.DictWriter(f, fieldnames=events.SURVEY_FIELDS, lineterminator="\n")
        out.writeheader()
        out.writerows(rows)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def plot(rows: list[Row], path: pathlib.Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    fig, axes = plt.subplots(2, 3, figsize=(12, 7))
    for ax, p in zip(axes[0, :2], ["rho", "u0"]):
        true = np.array([r[f"true_{p}"] for r in rows])
        fit = np.array([r[f"fit_{p}"] for r in rows])
        err = np.array([r[f"error_{p}"] for r in rows])
        ax.errorbar(true, fit, err, fmt=".", ms=4)
        lim = [0.0, max(true.max(), fit.max()) * 1.05]
        ax.plot(lim, lim, color="0.5", lw=0.8)
        ax.set_xlim(lim)
        ax.set_ylim(lim)
        ax.set_xlabel(f"true {p}")
        ax.set_ylabel(f"fitted {p}")
    chi = np.array([r["chi2"] / r["dof"] for r in rows])
    axes[0, 2].hist(chi, bins=20)
    axes[0, 2].set_xlabel("chi^2 / dof")
    grid = np.linspace(-4, 4, 200)
    for ax, p in zip(axes[1], ["tE", "rho", "u0"]):
        pulls = np.array([(r[f"fit_{p}"] - r[f"true_{p}"]) / r[f"error_{p}"] for r in rows])
        ax.hist(pulls, bins=np.linspace(-4, 4, 17), density=True, alpha=0.7)
        ax.plot(grid, np.exp(-0.5 * grid**2) / np.sqrt(2 * np.pi), color="C3")
        ax.set_xlabel(f"pull of {p}: (fit - true) / error")
        ax.set_title(f"mean {pulls.mean():+.2f}, sd {pulls.std():.2f}", fontsize=9)
    fig.suptitle(f"{len(rows)} simulated events fitted with caustix on Dask")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main(argv: Sequence[str] | None = None) -> int:
    args = parse(argv)
    output = pathlib.Path(args.output)
    output.mkdir(parents=True, exist_ok=True)
    final, partial = output / "survey.csv", output / "survey.csv.partial"
    # Fits of an earlier run of this survey: its finished table and the fits
    # it appended before it stopped.
    done = {i: row for i, row in {**read_rows(final), **read_rows(partial)}.items() if i < args.events}
    todo = [i for i in range(args.events) if i not in done]
    if done:
        print(f"resuming: {len(done)} of {args.events} events fitted already")
    elapsed = 0.0
    if todo:
        if not partial.exists() or partial.stat().st_size == 0:
            # Start the partial table with the fits already had.
            for i in sorted(done):
                append_row(partial, done[i])
        try:
            client, cluster = connect(args)
        except OSError as error:
            print(f"survey: cannot reach the Dask scheduler at {args.scheduler}: {error}", file=sys.stderr)
            return 2

        def on_row(row: Row) -> None:
            append_row(partial, row)
            done[int(row["event"])] = row

        try:
            with client:
                wait_for_workers(client, args.timeout)
                workers = len(client.scheduler_info()["workers"])
                print(f"fitting {len(todo)} events on {workers} Dask workers ({client.scheduler.address})")
                began = time.perf_counter()
                fit_incrementally(client, todo, on_row, args.timeout)
                elapsed = time.perf_counter() - began
        except SurveyError as error:
            print(f"survey: {error}", file=sys.stderr)
            print(f"survey: {len(done)} of {args.events} fits kept in {partial}; run again to resume",
                  file=sys.stderr)
            return 2
        except KeyboardInterrupt:
            print(f"survey: interrupted; {len(done)} of {args.events} fits kept in {partial}; run again to resume",
                  file=sys.stderr)
            return 130
        finally:
            if cluster is not None:
                cluster.close()
    rows = [done[i] for i in range(args.events)]
    write_csv(rows, final)
    partial.unlink(missing_ok=True)
    if rows:
        plot(rows, output / "survey.png")
        fit_time = sum(r["seconds"] for r in rows) / len(rows)
        if elapsed > 0:
            print(f"{len(todo)} events in {elapsed:.1f} s: {60 * len(todo) / elapsed:.0f} events per minute, "
                  f"{fit_time:.2f} s per fit on a worker")
        print(f"wrote {final} and {output / 'survey.png'}")
    else:
        print(f"wrote {final} (no events)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("survey: interrupted; run again to resume", file=sys.stderr)
        sys.exit(130)
