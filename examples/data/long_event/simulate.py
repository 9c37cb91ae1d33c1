"""Writes phot.dat: a simulated long, faint, low-magnification event in OGLE's
format, for the examples and the README.

Six bulge seasons of one survey telescope's I-band photometry (2002 to 2008,
about every other night from February to October), a point lens with annual
parallax towards the Galactic bulge, a blended source of I = 16.6 in a
baseline of 16.3, errors of 5 to 12 millimagnitudes by brightness. The
columns are OGLE's: HJD, I, its error, the seeing (arcseconds) and the sky
level (counts), the last two only there to be skipped. The true parameters
are in TRUTH; the file is made with a fixed random generator, so running
this again writes the same file.

    python3 examples/data/long_event/simulate.py
"""

import pathlib

import numpy as np

import caustix_events as ce

HERE = pathlib.Path(__file__).resolve().parent
RA, DEC = 271.19046, -26.98756
TRUTH = dict(t0=2453630.0, u0=-0.41, tE=110.0, piEN=-0.30, piEE=0.11)
SOURCE, BASELINE = 16.6, 16.3


def main() -> None:
    rng = np.random.default_rng(20051230)
    days = np.arange(2452300.0, 2454760.0)
    # Bulge seasons: day of year 35 to 300, every other clear night.
    day_of_year = (days - 2451910.5) % 365.25
    nights = days[(day_of_year > 35) & (day_of_year < 300) & (rng.random(days.size) < 0.45)]
    t = nights + rng.uniform(0.55, 0.9, nights.size)
    lens = ce.PointLens(TRUTH["t0"], TRUTH["u0"], TRUTH["tE"], piEN=TRUTH["piEN"], piEE=TRUTH["piEE"],
                        t0_par=TRUTH["t0"], ra=RA, dec=DEC)
    f_s = 10.0 ** (-0.4 * (SOURCE - 18.0))
    f_b = 10.0 ** (-0.4 * (BASELINE - 18.0)) - f_s
    flux = f_s * lens.magnification(t) + f_b
    magnitude = 18.0 - 2.5 * np.log10(flux)
    error = np.round(0.005 + 0.007 * 10.0 ** (0.4 * (magnitude - BASELINE)), 3)
    observed = magnitude + error * rng.standard_normal(t.size)
    seeing = rng.uniform(0.9, 1.8, t.size)
    sky = rng.uniform(400.0, 1600.0, t.size)
    lines = [f"{a:.5f} {b:.3f} {c:.3f} {d:.2f} {e:.0f}" for a, b, c, d, e in zip(t, observed, error, seeing, sky)]
    (HERE / "phot.dat").write_text("\n".join(lines) + "\n")
    print(f"wrote {len(lines)} epochs, peak I = {observed.min():.3f}, u0 = {TRUTH['u0']}, "
          f"A_max = {float(np.max(lens.magnification(t))):.3f}, blend fraction {f_b / (f_s + f_b):.2f}")


if __name__ == "__main__":
    main()
