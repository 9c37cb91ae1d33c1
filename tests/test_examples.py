"""The README's code and the fitting examples: one event, and a survey on Dask."""

import csv
import os
import pathlib
import re
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))
import events  # noqa: E402

pytestmark = pytest.mark.parallel_threads(1)


def readme_blocks():
    text = (EXAMPLES.parent / "README.md").read_text()
    return re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)


def test_the_readmes_code_runs_and_prints_what_it_says(tmp_path):
    # Each block on its own, as a reader pastes it, in a directory that has
    # the examples' data where the README says.
    (tmp_path / "examples").symlink_to(EXAMPLES)
    blocks = readme_blocks()
    assert len(blocks) == 5
    outputs = [subprocess.run([sys.executable, "-c", block], cwd=tmp_path, capture_output=True, text=True,
                              check=True).stdout for block in blocks]
    assert "peak 186.8 (uniform), 196.5 (linear limb darkening)" in outputs[0]
    # The real event's fit: the minimum make fit-real reaches, and its plot.
    assert re.search(r"t0 = 2454656\.399\d* ± 6\.\de-05", outputs[2]), outputs[2]
    assert re.search(r"t_star = 0\.0551\d* ± 0\.00016", outputs[2]), outputs[2]
    assert (tmp_path / "mb08310.png").stat().st_size > 10_000
    # The long event: the README's point-source and parallax minima, as printed there.
    text = (EXAMPLES.parent / "README.md").read_text()
    for line in outputs[3].splitlines():
        assert "    " + line in text, line
    assert "chi^2 = 808.9 for 863 degrees of freedom" in outputs[3]
    assert (tmp_path / "long_event.png").stat().st_size > 10_000
    assert "20 walkers x 500 steps" in outputs[4] and (tmp_path / "long_event_corner.png").stat().st_size > 10_000


def test_fit_recovers_the_event_and_detects_limb_darkening():
    event = events.simulate(seed=7)
    limb_darkened, uniform = events.fit(event, "limb-darkened"), events.fit(event, "uniform")
    for p in events.PARAMETERS:
        pull = (limb_darkened.values[p] - event.truth[p]) / limb_darkened.errors[p]
        assert abs(pull) < 3.0, (p, pull)
    assert limb_darkened.chi2 / limb_darkened.dof < 1.2
    assert uniform.chi2 - limb_darkened.chi2 > 100.0


def test_a_large_source_is_not_fitted_as_a_point_source():
    # Survey event 29 (rho = 0.019, u0 = 0.0065, t_E = 49 d): the best starts
    # of the coarse grid have u0 > rho and end in the point-source solution
    # (chi^2 / dof 139); a start whose lens crosses the source finds the event.
    fit = events.fit_survey_event(29)
    assert fit["chi2"] / fit["dof"] < 1.5
    assert fit["fit_rho"] == pytest.approx(fit["true_rho"], rel=0.05)


@pytest.fixture
def restored_environment():
    # Dask's LocalCluster sets variables in its own process's environment
    # (MALLOC_TRIM_THRESHOLD_, OMP_NUM_THREADS, ...), which later tests'
    # subprocesses would inherit.
    saved = dict(os.environ)
    yield
    os.environ.clear()
    os.environ.update(saved)


@pytest.mark.skipif(os.environ.get("CAUSTIX_SANITIZED") == "1", reason="worker processes under the sanitizers")
def test_survey_on_a_local_cluster_equals_serial_fits(restored_environment):
    import survey
    from dask.distributed import Client, LocalCluster

    os.environ["CAUSTIX_NUM_THREADS"] = "1"
    serial = [events.fit_survey_event(i) for i in range(4)]
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                           env={"PYTHONPATH": os.pathsep.join(sys.path)})
    with cluster, Client(cluster) as client:
        distributed = survey.fit_on_cluster(client, 4, show_progress=False)
    for a, b in zip(serial, distributed):
        a.pop("seconds"), b.pop("seconds")
        assert a == b


def test_unreachable_scheduler_is_a_clear_error(tmp_path):
    out = subprocess.run([sys.executable, str(EXAMPLES / "survey.py"), "--events", "2", "--timeout", "2",
                          "--scheduler", "tcp://127.0.0.1:1", "--output", str(tmp_path)],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 2
    assert "cannot reach the Dask scheduler at tcp://127.0.0.1:1" in out.stderr


@pytest.mark.parametrize("change, message", [
    (lambda e: e.flux.__setitem__(3, np.nan), "non-finite epoch, flux or error in 1 row(s): 3"),
    (lambda e: e.t.__setitem__(slice(5, 8), np.inf), "non-finite epoch, flux or error in 3 row(s): 5, 6, 7"),
    (lambda e: e.sigma.__setitem__(0, 0.0), "error not positive in 1 row(s): 0"),
    (lambda e: e.sigma.__setitem__(9, -1.0), "error not positive in 1 row(s): 9"),
])
def test_a_fit_refuses_data_it_cannot_use(change, message):
    event = events.simulate(seed=3, epochs=40)
    change(event)
    with pytest.raises(ValueError, match=re.escape(message)):
        events.fit(event)


@pytest.mark.parametrize("change, message", [
    (lambda e: setattr(e, "flux", e.flux[:-1]), "epochs, fluxes and errors must be as many; they are 40, 39 and 40"),
    (lambda e: setattr(e, "flux", np.full(e.t.size, 1.25)), "every light curve is flat"),
    (lambda e: setattr(e, "t", np.full(e.t.size, 3.0)), "need at least three distinct epochs; it has 1"),
    (lambda e: e.sigma.__setitem__(slice(2, 4), 1e-300), "error below 1e-13 of the fluxes' median in 2 row(s): 2, 3"),
])
def test_a_fit_answers_bad_data_with_a_value_error(change, message):
    event = events.simulate(seed=3, epochs=40)
    change(event)
    with pytest.raises(ValueError, match=re.escape(message)):
        events.fit(event)


def test_a_fit_needs_more_epochs_than_parameters():
    event = events.simulate(seed=3, epochs=6)
    with pytest.raises(ValueError, match="needs more than 6 epochs; the data sets have 6"):
        events.fit(event)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(*command):
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, CAUSTIX_NUM_THREADS="1",
                                     PYTHONPATH=os.pathsep.join([str(EXAMPLES), os.environ.get("PYTHONPATH", "")])))


def scheduler(port):
    process = start("dask", "scheduler", "--host", "127.0.0.1", "--port", str(port), "--no-dashboard")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process
        except OSError:
            time.sleep(0.2)
    process.kill()
    raise RuntimeError("the scheduler did not start")


def survey_command(port, events_count, output, timeout):
    return [sys.executable, str(EXAMPLES / "survey.py"), "--events", str(events_count), "--timeout", str(timeout),
            "--scheduler", f"tcp://127.0.0.1:{port}", "--output", str(output)]


@pytest.fixture
def processes():
    started = []
    yield started
    for process in started:
        process.kill()
        process.wait()


@pytest.mark.skipif(os.environ.get("CAUSTIX_SANITIZED") == "1", reason="worker processes under the sanitizers")
def test_a_scheduler_without_workers_is_a_clear_error(tmp_path, processes):
    port = free_port()
    processes.append(scheduler(port))
    began = time.monotonic()
    out = subprocess.run(survey_command(port, 2, tmp_path, 3), capture_output=True, text=True, timeout=120)
    assert out.returncode == 2, out.stderr
    assert f"no Dask worker joined the scheduler at tcp://127.0.0.1:{port} within 3 s" in out.stderr
    # Its own 3 s and Dask's start, which takes tens of seconds on a busy machine.
    assert time.monotonic() - began < 60


def table(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def worker(port):
    return start("dask", "worker", f"tcp://127.0.0.1:{port}", "--nthreads", "1", "--no-dashboard")


@pytest.mark.skipif(os.environ.get("CAUSTIX_SANITIZED") == "1", reason="worker processes under the sanitizers")
def test_the_survey_survives_a_scheduler_restart_and_resumes(tmp_path, processes):
    # The bounds are for a machine busy with other builds, where a worker
    # takes tens of seconds to start and each fit several times its usual
    # 0.2 s: they catch a survey that hangs, not one that is slow.
    port, count = free_port(), 40
    processes += [scheduler(port), worker(port)]
    run = subprocess.Popen(survey_command(port, count, tmp_path, 120), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    processes.append(run)
    partial = tmp_path / "survey.csv.partial"
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and (not partial.exists() or len(table(partial)) < 5):
        time.sleep(0.05)
    # The scheduler dies with the survey under way and is started again, with
    # a worker, as a cluster's manager would: the survey reconnects, submits
    # the fits it lost and finishes, every finished fit kept.
    processes[0].kill()
    processes[0].wait()
    assert 5 <= len(table(partial)) < count
    processes += [scheduler(port), worker(port)]
    out, err = run.communicate(timeout=600)
    assert run.returncode == 0, err
    assert "lost the scheduler" in err and "reconnecting" in err
    rows = table(tmp_path / "survey.csv")
    assert [int(r["event"]) for r in rows] == list(range(count))
    assert not partial.exists()
    # A later, longer survey fits only the new events.
    out = subprocess.run(survey_command(port, count + 3, tmp_path, 120), capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    assert f"resuming: {count} of {count + 3} events fitted already" in out.stdout
    assert "fitting 3 events" in out.stdout
    assert table(tmp_path / "survey.csv")[:count] == rows


def test_an_empty_survey_writes_the_header(tmp_path):
    assert subprocess.run([sys.executable, str(EXAMPLES / "survey.py"), "--events", "0", "--output", str(tmp_path)],
                          capture_output=True, timeout=60).returncode == 0
    with open(tmp_path / "survey.csv") as f:
        assert f.read() == ",".join(events.SURVEY_FIELDS) + "\n"


def test_the_real_event_lands_near_the_published_values():
    # MOA-2008-BLG-310 (examples/data), fitted as the example does: the
    # published values come from a planetary model, so a single lens lands
    # near them, not on them; t*'s error comes from the covariance.
    import caustix_events as ce
    import real_event

    sets = [ce.read_dataset(path) for path in sorted(real_event.DATA.glob("*.tbl"))]
    assert sum(s.t.size for s in sets) == 3482
    result = ce.fit(sets, real_event.LAWS, rescale_errors=True)
    fitted, published = result.params, real_event.PUBLISHED
    assert abs(fitted["t0"] - published["t0"]) < 0.005
    for name in ("u0", "tE", "t_star"):
        assert fitted[name] == pytest.approx(published[name], rel=0.1), name
    assert result.errors["t_star"] < 0.0003
    assert result.chi2 == pytest.approx(result.dof + 18, rel=1e-6)


# The survey's bookkeeping, without a cluster ----------------------------------

def survey_row(event):
    row = {field: 0.5 for field in events.SURVEY_FIELDS}
    row.update(event=event, dof=294, evaluations=40)
    return row


def test_the_final_table_is_synced_and_renamed_into_place(tmp_path, monkeypatch):
    import survey

    final = tmp_path / "survey.csv"
    final.write_text("an earlier table\n")
    before = final.stat().st_ino
    calls = []
    real_fsync, real_replace = os.fsync, os.replace
    monkeypatch.setattr(os, "fsync", lambda fd: (calls.append("fsync"), real_fsync(fd))[1])
    monkeypatch.setattr(os, "replace", lambda a, b: (calls.append(("replace", pathlib.Path(b).name)), real_replace(a, b))[1])
    survey.write_csv([survey_row(0), survey_row(1)], final)
    # Written elsewhere, synced, then renamed over the old table: a reader
    # never sees a half-written table, a crash never leaves one.
    assert calls == ["fsync", ("replace", "survey.csv")]
    assert final.stat().st_ino != before
    assert list(tmp_path.iterdir()) == [final]
    assert len(table(final)) == 2


def test_cut_lines_of_an_earlier_run_are_dropped(tmp_path):
    import survey

    path = tmp_path / "survey.csv.partial"
    for row in (survey_row(0), survey_row(1), survey_row(2)):
        survey.append_row(path, row)
    whole = path.read_text()
    complete = survey.read_rows(path)
    assert set(complete) == {0, 1, 2}
    # Stopped while writing the last line: cut in its last field, in its
    # first, after the header, or mid-way through a field.
    for cut in (len(whole) - 2, len(whole) - len(whole.splitlines()[-1]) + 1, len(whole.splitlines()[0]) + 3,
                len(whole) - 30):
        path.write_text(whole[:cut])
        rows = survey.read_rows(path)
        assert 2 not in rows and all(rows[e] == complete[e] for e in rows), cut


def test_progress_between_losses_resets_the_count(tmp_path):
    import concurrent.futures

    import survey

    class Future:
        def __init__(self, event):
            self.event, self.status = event, "finished"

        def result(self):
            return survey_row(self.event)

    class Client:
        status = "running"

        def map(self, function, todo, pure):
            return [Future(e) for e in todo]

        def wait_for_workers(self, n, timeout):
            pass

    # Each round one fit finishes and then the scheduler is lost: never two
    # losses in a row, so one allowed loss in a row is enough.
    state = {"calls": 0}

    def wait(remaining, timeout, return_when):
        state["calls"] += 1
        if state["calls"] % 2 == 0:
            raise concurrent.futures.CancelledError()
        first = min(remaining, key=lambda f: f.event)
        return {first}, set(remaining) - {first}

    rows = []
    survey.fit_incrementally(Client(), range(5), rows.append, timeout=1, attempts=1, wait=wait)
    assert sorted(r["event"] for r in rows) == list(range(5))


def test_a_resumed_survey_counts_the_fits_it_has(tmp_path):
    import survey

    partial = tmp_path / "survey.csv.partial"
    for event in (0, 2, 3, 9):
        survey.append_row(partial, survey_row(event))
    # Events 0, 2 and 3 of 5 are fitted (9 belongs to a longer survey); the
    # rest would need a cluster, which is not there.
    out = subprocess.run([sys.executable, str(EXAMPLES / "survey.py"), "--events", "5", "--timeout", "2",
                          "--scheduler", "tcp://127.0.0.1:1", "--output", str(tmp_path)],
                         capture_output=True, text=True, timeout=60)
    assert "resuming: 3 of 5 events fitted already" in out.stdout
    assert out.returncode == 2
