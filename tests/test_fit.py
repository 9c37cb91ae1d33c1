"""caustix_events.fit and sample: finite and point sources, held parameters
and blends, parallax, starts from the data for any kind of event, bad input,
posteriors and plots."""

import math
import pathlib
import warnings

import numpy as np
import pytest

import caustix_events as ce

LONG_EVENT = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "long_event" / "phot.dat"
RA, DEC = 271.19046, -26.98756


def observed(name, band, t, model, rng, floor=0.004, faint=0.01):
    """A data set of the model's fluxes with errors of `floor` of the flux
    plus `faint`, and their noise."""
    t = np.sort(np.asarray(t, dtype=float))
    flux = model(t)
    sigma = floor * flux + faint
    return ce.Dataset(name, band, t, flux + sigma * rng.standard_normal(t.size), sigma)


def simulated(stream, t0=0.0, u0=0.0015, tE=25.0, rho=0.005):
    """Two telescopes in two bands: a survey's cadence and a follow-up over
    the peak, the survey blended."""
    rng = np.random.default_rng(stream)
    lens = ce.PointLens(t0, u0, tE, rho=rho)
    laws = {"I": ("linear", [0.52]), "V": ("linear", [0.7])}
    sets = [observed(name, band, t, lambda t, band=band, f_s=f_s, f_b=f_b: f_s * lens.magnification(t, *laws[band])
                     + f_b, rng)
            for name, band, t, f_s, f_b in [("survey", "I", rng.uniform(-50, 50, 200), 1.0, 0.3),
                                            ("follow-up", "V", rng.uniform(-0.4, 0.4, 150), 2.0, 0.1)]]
    return sets, laws, dict(t0=t0, u0=u0, tE=tE, rho=rho, t_star=rho * tE)


def point_source_event(stream=4):
    """A point source seen by one survey, u0 = 0.3, blended."""
    rng = np.random.default_rng(stream)
    lens = ce.PointLens(0.0, 0.3, 30.0)
    data = observed("survey", "I", rng.uniform(-150.0, 150.0, 400), lambda t: 1.0 * lens.magnification(t) + 0.5, rng)
    return data, dict(t0=0.0, u0=0.3, tE=30.0)


def test_a_fit_from_the_data_recovers_a_simulated_event():
    sets, laws, truth = simulated(11)
    result = ce.fit(sets, laws)
    for name, value in truth.items():
        pull = (result.params[name] - value) / result.errors[name]
        assert abs(pull) < 3.0, (name, pull)
    assert result.chi2 / result.dof < 1.3
    assert result.dof == 350 - 4 - 4
    assert result.free == ("t0", "u0", "tE", "rho") and not result.point_source
    assert sum(result.chi2_per_dataset.values()) == pytest.approx(result.chi2, rel=1e-12)
    # The fluxes as simulated (a blend flux of the wrong sign would be 2
    # off): f_s 1 and f_b 0.3 for the survey, 2 and 0.1 for the follow-up.
    assert result.fluxes["survey"] == pytest.approx((1.0, 0.3), abs=0.02)
    assert result.fluxes["follow-up"] == pytest.approx((2.0, 0.1), abs=0.02)
    # t_star's error from the covariance of rho and tE, which are correlated.
    c, rho, tE = result.covariance, result.params["rho"], result.params["tE"]
    assert result.errors["t_star"] == pytest.approx(
        math.sqrt(tE**2 * c[3, 3] + rho**2 * c[2, 2] + 2 * rho * tE * c[2, 3]), rel=1e-12)
    assert c[2, 3] != 0.0
    assert result.point_source_chi2 is not None and result.point_source_chi2 > result.chi2 + 100.0


def independent_point_source_minimum(data):
    """The point-source minimum by Nelder-Mead on chi^2 with the fluxes by
    least squares, from several starts: nothing of caustix_events's."""
    from scipy.optimize import minimize

    def chi2(p):
        t0, u0, tE = p
        u2 = u0 * u0 + ((data.t - t0) / tE) ** 2
        a = (u2 + 2.0) / np.sqrt(u2 * (u2 + 4.0))
        m = np.column_stack([a, np.ones_like(a)]) / data.flux_error[:, None]
        f, *_ = np.linalg.lstsq(m, data.flux / data.flux_error, rcond=None)
        r = data.flux / data.flux_error - m @ f
        return float(r @ r)

    runs = [minimize(chi2, [1.0, u0, tE], method="Nelder-Mead",
                     options=dict(xatol=1e-10, fatol=1e-10, maxiter=20000, maxfev=40000))
            for u0 in (0.1, 0.5) for tE in (10.0, 60.0)]
    best = min(runs, key=lambda run: run.fun)
    return dict(zip(("t0", "u0", "tE"), best.x)), best.fun


@pytest.mark.parallel_threads(1)
def test_the_point_source_fit_is_exact_and_reaches_the_minimum():
    data, truth = point_source_event()
    result = ce.fit([data], fixed={"rho": 0.0})
    assert result.point_source and result.params["rho"] == 0.0 and result.params["t_star"] == 0.0
    assert result.free == ("t0", "u0", "tE") and result.covariance.shape == (3, 3)
    assert "rho" not in result.errors and result.dof == 400 - 3 - 2
    # Its chi^2 is the point source's, A0 exactly.
    a = ce.point_source(result.lens.u(data.t))
    r, _ = ce.profiled_residuals(a, data.flux, data.flux_error, [0])
    assert result.chi2 == pytest.approx(float(r @ r), rel=1e-12)
    expected, chi2 = independent_point_source_minimum(data)
    assert result.chi2 == pytest.approx(chi2, abs=0.05)
    for name, value in expected.items():
        assert abs(result.params[name] - value) < 0.1 * result.errors[name], name
        assert abs(result.params[name] - truth[name]) < 3.0 * result.errors[name], name
    # The same data with the source's size free: the fit says the data do
    # not show it.
    with pytest.warns(UserWarning, match="do not show the source's size"):
        finite = ce.fit([data])
    assert finite.point_source_chi2 == pytest.approx(result.chi2, abs=0.05)


@pytest.mark.parametrize("held", [{"tE": 24.0}, {"t0": 0.001}, {"u0": 0.0016}, {"t_star": 0.12},
                                  {"rho": 0.0052, "tE": 25.5}])
def test_held_parameters_stay_held(held):
    sets, laws, _ = simulated(11)
    result = ce.fit(sets, laws, fixed=held)
    for name, value in held.items():
        assert result.params[name] == value and name not in result.free and name not in result.errors
    assert result.fixed == held
    assert result.covariance.shape == (len(result.free),) * 2
    assert result.dof == 350 - len(result.free) - 4
    assert result.params["t_star"] == pytest.approx(result.params["rho"] * result.params["tE"], rel=1e-15)


def test_a_held_blend_is_held_and_the_others_solved():
    sets, laws, _ = simulated(11)
    free = ce.fit(sets, laws)
    held = ce.fit(sets, laws, blend={"survey": 0.0})
    assert held.fluxes["survey"][1] == 0.0 and held.blend == {"survey": 0.0}
    assert held.dof == free.dof + 1
    # The survey's true blend (0.3) held: its source flux as before.
    true_blend = ce.fit(sets, laws, blend={"survey": 0.3})
    assert true_blend.fluxes["survey"][0] == pytest.approx(free.fluxes["survey"][0], abs=0.01)
    assert held.chi2 > true_blend.chi2 + 50.0


@pytest.mark.parallel_threads(1)
def test_a_parallax_fit_finds_the_simulated_long_event(tmp_path):
    data = ce.read_dataset(LONG_EVENT, band="I", format="ogle")
    truth = dict(t0=2453630.0, u0=-0.41, tE=110.0, piEN=-0.30, piEE=0.11)
    plain = ce.fit([data], fixed={"rho": 0.0})
    best = ce.fit([data], fixed={"rho": 0.0}, parallax=(RA, DEC))
    assert best.parallax is not None and best.parallax.t0_par is not None
    assert best.free == ("t0", "u0", "tE", "piEN", "piEE")
    assert best.chi2 < plain.chi2 - 100.0 and best.chi2 / best.dof < 1.2
    # The other side of the lens, as simulated (the two fit about equally
    # well: the ecliptic degeneracy), with its t0_par.
    side = ce.fit([data], fixed={"rho": 0.0}, parallax={"ra": RA, "dec": DEC, "t0_par": truth["t0"]},
                  bounds={"u0": (-1.0, 0.0)})
    assert side.params["u0"] < 0.0 and abs(side.chi2 - best.chi2) < 10.0
    for name, value in truth.items():
        assert abs(side.params[name] - value) < 3.0 * side.errors[name], name
    side.plot(tmp_path / "parallax.png")
    assert (tmp_path / "parallax.png").stat().st_size > 10_000


def test_parallax_needs_full_julian_dates():
    data, _ = point_source_event()
    with pytest.raises(ValueError, match="full Julian dates"):
        ce.fit([data], fixed={"rho": 0.0}, parallax=(RA, DEC))


def events():
    """Events unlike the README's: long and faint, low magnification, a
    blended and truncated KMT-like event with outliers, a short finite
    source; each with its data sets, the bad epochs and its truth."""
    rng = np.random.default_rng(27)
    cases = {}
    # Long, low magnification, six seasons of one survey.
    lens = ce.PointLens(4000.0, 0.7, 300.0)
    t = np.concatenate([np.arange(s, s + 200.0, 2.0) for s in np.arange(3000.0, 5200.0, 365.25)])
    cases["long"] = ([observed("OGLE", "I", t, lambda t: 2.0 * lens.magnification(t) + 0.2, rng, 0.003, 0.0)],
                     {}, dict(t0=4000.0, u0=0.7, tE=300.0))
    # Faint and blended: 10 % of the baseline is the source.
    lens = ce.PointLens(0.0, 0.05, 20.0)
    cases["faint"] = ([observed("survey", "I", np.arange(-200.0, 200.0, 0.5),
                                lambda t: 0.1 * lens.magnification(t) + 0.9, rng, 0.01, 0.03)],
                      {}, dict(t0=0.0, u0=0.05, tE=20.0))
    # KMT-like: three sites, blended, cut off after the peak, and single
    # epochs far brighter than the event (cosmic rays, bad frames).
    lens = ce.PointLens(8210.0, 0.1, 12.0)
    sites, bad = [], {}
    for k, site in enumerate(("KMTA", "KMTC", "KMTS")):
        t = np.arange(8150.0 + 0.3 * k, 8212.0, 0.25)
        data = observed(site, "I", t, lambda t: 0.5 * lens.magnification(t) + 1.5, rng, 0.01, 0.01)
        outliers = rng.choice(t.size, 4, replace=False)
        flux = data.flux.copy()
        flux[outliers] *= 10.0 ** (0.4 * rng.uniform(6.0, 10.0, 4))
        sites.append(ce.Dataset(site, "I", data.t, flux, data.flux_error))
        bad[site] = outliers
    cases["kmt"] = (sites, bad, dict(t0=8210.0, u0=0.1, tE=12.0))
    return cases


@pytest.mark.parametrize("name", ["long", "faint", "kmt"])
def test_starts_from_the_data_find_events_unlike_the_readmes(name):
    sets, bad, truth = events()[name]
    # The outliers do not move the peak the starts are found around.
    start = ce.find_start(sets, None)
    assert abs(start["t0"] - truth["t0"]) < 0.5 * truth["tE"]
    masked = [ce.Dataset(d.name, d.band, d.t, d.flux, d.flux_error,
                         bad=np.isin(np.arange(d.t.size), bad.get(d.name, []))) for d in sets]
    result = ce.fit(masked, fixed={"rho": 0.0})
    assert result.chi2 / result.dof < 1.3
    for key, value in truth.items():
        assert abs(result.params[key] - value) < 4.0 * result.errors[key], (key, result.params[key])


@pytest.mark.parametrize("change, options, message", [
    (lambda s: s[0].flux_error.__setitem__(3, math.nan), {},
     "data set 'survey': non-finite epoch, flux or error in 1 row"),
    (lambda s: s[1].flux_error.__setitem__(5, 0.0), {}, "data set 'follow-up': error not positive in 1 row.*: 5"),
    (lambda s: s.__setitem__(0, ce.Dataset("survey", "I", s[0].t, s[0].flux[:-1], s[0].flux_error)), {},
     "epochs, fluxes and errors must be as many; they are 200, 199 and 200"),
    (lambda s: s.__setitem__(1, ce.Dataset("follow-up", "R", s[1].t, s[1].flux, s[1].flux_error)), {},
     "data set 'follow-up' is in band 'R', which has no law"),
    (lambda s: s.__setitem__(1, ce.Dataset("survey", "V", s[1].t, s[1].flux, s[1].flux_error)), {},
     "two data sets are named 'survey'"),
    (lambda s: s.__setitem__(slice(None), [ce.Dataset(d.name, d.band, d.t[:4], d.flux[:4], d.flux_error[:4])
                                           for d in s]), {}, "needs more than 8 epochs"),
    (lambda s: s.__setitem__(slice(None), [ce.Dataset(d.name, d.band, d.t, np.ones(d.t.size), d.flux_error)
                                           for d in s]), {}, "every light curve is flat"),
    (lambda s: s.__setitem__(1, ce.Dataset("follow-up", "V", s[1].t + 2450000.0, s[1].flux, s[1].flux_error)), {},
     "data set 'follow-up': the model is flat over all its epochs .* same time origin"),
    (lambda s: s.__setitem__(0, ce.Dataset("survey", "I", s[0].t, s[0].flux, s[0].flux_error, bad=np.zeros(3, bool))),
     {}, "data set 'survey': bad must be an array of 200 booleans"),
    (None, {"start": {"t0": 0.0, "u0": 0.001, "tE": 20.0}}, "start lacks rho; the free parameters are t0, u0, tE, "
     r"rho \(the source's size as rho or t_star\)"),
    (None, {"start": {"t0": 0.0, "u0": 0.001, "tE": 20.0, "rho": 0.0}}, "start: rho = 0.0 is outside its bounds "
     r".*fixed=\{'rho': 0.0\}"),
    (None, {"start": {"t0": 0.0, "u0": 0.001, "tE": 20.0, "rho": 0.01, "q": 1.0}}, "start: unknown parameter.*'q'"),
    (None, {"laws": {"I": ("linear",), "V": ("linear", [0.7])}}, "band 'I': give the law and its coefficients"),
    (None, {"laws": {"I": "linear", "V": "uniform"}}, "band 'I': band 0: the linear law takes 1 coefficient"),
    (None, {"fixed": {"q": 1.0}}, "fixed: unknown parameter 'q'"),
    (None, {"fixed": {"rho": 0.01, "t_star": 0.1}}, "hold rho or t_star, not both"),
    (None, {"fixed": {"piEN": 0.1}}, "piEN and piEE are parameters of a model with parallax"),
    (None, {"fixed": {"tE": -1.0}}, "fixed tE must be positive"),
    (None, {"blend": {"OGLE": 0.0}}, "blend: no data set is named 'OGLE'"),
    (None, {"blend": {"survey": math.nan}}, "blend: data set 'survey''s blend flux must be finite"),
    (None, {"fixed": {"tE": 25.0}, "bounds": {"tE": (1.0, 30.0)}}, "bounds: tE is not a free parameter"),
    (None, {"bounds": {"u0": (0.1, 0.0)}}, "bounds: u0's low 0.1 must be below its high 0.0"),
    (None, {"jacobian": "4-point"}, "jacobian must be one of 'exact', '2-point', '3-point'"),
    (None, {"parallax": (RA,)}, r"parallax must be \(ra, dec\)"),
    (None, {"parallax": (RA, 100.0)}, r"parallax's dec must be within \[-90, 90\]"),
])
def test_what_a_fit_cannot_use_is_refused_by_name(change, options, message):
    sets, laws, _ = simulated(3)
    if change is not None:
        change(sets)
    options = dict(options)
    laws = options.pop("laws", laws)
    start = options.pop("start", None)
    with pytest.raises(ValueError, match=message):
        ce.fit(sets, laws, start, **options)


def test_a_law_without_coefficients_may_be_named_alone():
    sets, _, _ = simulated(3)
    named = ce.fit(sets, {"I": "uniform", "V": "uniform"}, fixed={"rho": 0.0})
    assert named.laws == {"I": ("uniform", []), "V": ("uniform", [])}
    assert ce.fit(sets, None, fixed={"rho": 0.0}).chi2 == named.chi2


@pytest.mark.parallel_threads(1)
def test_sample_draws_the_posterior_around_the_minimum(tmp_path):
    data, _ = point_source_event()
    minimum = ce.fit([data], fixed={"rho": 0.0})
    first = ce.sample([data], fixed={"rho": 0.0}, walkers=12, steps=400, start=minimum, progress=False, rng=3)
    again = ce.sample([data], fixed={"rho": 0.0}, walkers=12, steps=400, start=minimum, progress=False, rng=3)
    assert all(np.array_equal(first.samples[n], again.samples[n]) for n in first.samples)
    assert set(first.samples) == {"t0", "u0", "tE"} and first.samples["t0"].size == 12 * 300
    assert 0.2 < first.acceptance < 0.8
    for name in ("t0", "u0", "tE"):
        # A well-measured, nearly Gaussian posterior: its median at the
        # minimum and its 68 % interval the covariance's.
        assert abs(first.medians[name] - minimum.params[name]) < 0.3 * minimum.errors[name], name
        low, high = first.intervals[name]
        assert (high - low) / 2.0 == pytest.approx(minimum.errors[name], rel=0.3), name
    first.plot(tmp_path / "corner.png")
    assert (tmp_path / "corner.png").stat().st_size > 10_000
    with pytest.raises(ValueError, match="walkers must be an integer of at least twice the 3 free parameters"):
        ce.sample([data], fixed={"rho": 0.0}, walkers=4, start=minimum, progress=False)


@pytest.mark.parallel_threads(1)
def test_the_plot_shows_each_model_in_its_own_window(tmp_path):
    from caustix_events._plot import windows

    sets, bad, _ = events()["long"]
    result = ce.fit(sets, fixed={"rho": 0.0})
    (first, last), (peak_first, peak_last) = windows(result)
    t = sets[0].t
    assert first >= t.min() - 0.05 * np.ptp(t) and last <= t.max() + 0.05 * np.ptp(t)
    assert last - first < np.ptp(t) and (peak_last - peak_first) <= (last - first) / 3.0 + 1e-9
    sets, laws, _ = simulated(11)
    sets[0] = ce.Dataset(sets[0].name, "I", sets[0].t, sets[0].flux, sets[0].flux_error,
                         bad=np.arange(sets[0].t.size) < 3)
    for fitted in (result, ce.fit(sets, laws)):
        fitted.plot(tmp_path / "fit.png")
        assert (tmp_path / "fit.png").stat().st_size > 10_000
