# Every target runs its commands in the build environment (tools/env), which
# provisions itself on first use.
ENV      := tools/env
GENERATOR := -G Ninja
# make build and the examples build in build/release; make test in build/test
# with warnings as errors, so switching between them rebuilds nothing.
RELEASE  ?= build/release
TEST     := build/test
FREE     := build/free-threaded
TSAN     := build/tsan
ASAN     := build/asan
BENCH    := build/bench
WERROR   ?= OFF
TSAN_OPTIONS_RUN := second_deadlock_stack=1 external_symbolizer_path=/usr/bin/addr2line \
	suppressions=$(CURDIR)/tests/native/tsan.supp

.PHONY: build test test-native test-python test-python-threads test-free-threaded test-tsan test-asan \
	test-install test-types bench bench-compare demo fit fit-real survey clean

build:
	$(ENV) cmake -S . -B $(RELEASE) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCAUSTIX_WERROR=$(WERROR)
	$(ENV) cmake --build $(RELEASE)

# The test command: warnings are errors here.
test:
	$(MAKE) build RELEASE=$(TEST) WERROR=ON
	$(MAKE) test-native test-python test-python-threads test-types test-free-threaded test-tsan test-asan \
	  test-install RELEASE=$(TEST) WERROR=ON

test-native:
	$(ENV) ctest --test-dir $(RELEASE) --output-on-failure

test-python:
	CAUSTIX_BUILD_DIR=$(RELEASE) $(ENV) python3 -m pytest -q tests

# The Python suite again, each test run by 4 threads at once.
test-python-threads:
	CAUSTIX_BUILD_DIR=$(RELEASE) $(ENV) python3 -m pytest -q --parallel-threads=4 tests

# mypy --strict on caustix_events, the examples and the README's code.
test-types:
	$(ENV) tools/check-types

# The free-threaded module, from the same sources: compiled and linked, not
# imported (no free-threaded interpreter is available to run it).
test-free-threaded: build
	$(ENV) cmake -S . -B $(FREE) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCAUSTIX_WERROR=ON \
	  -DCAUSTIX_FREE_THREADED=ON -DCAUSTIX_TESTS=OFF
	$(ENV) cmake --build $(FREE)
	$(ENV) sh -c 'tools/check-exports $(RELEASE)/caustix.cpython-314-*.so $(FREE)/caustix.cpython-314t-*.so'

# The native core's tests under ThreadSanitizer (built with clang).
test-tsan:
	$(ENV) cmake -S . -B $(TSAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAUSTIX_WERROR=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DCAUSTIX_SANITIZE=thread
	$(ENV) cmake --build $(TSAN) --target caustix_native_tests caustix_tsan_canary
	@# The quadrature tables' thread-safe first use, in a process of its own
	@# (in the full run an earlier test has built them already).
	$(ENV) env TSAN_OPTIONS="$(TSAN_OPTIONS_RUN) halt_on_error=1" $(TSAN)/caustix_native_tests \
	  --gtest_filter=TanhSinh.ThreadSafeFirstUse
	$(ENV) env TSAN_OPTIONS="$(TSAN_OPTIONS_RUN) halt_on_error=1" $(TSAN)/caustix_native_tests
	@# The canary's deliberate race must still be reported.
	$(ENV) sh -c 'TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" $(TSAN)/caustix_tsan_canary 2>&1 | grep -q "SUMMARY: ThreadSanitizer: data race .*tsan_canary.cpp"' \
	  && echo "ThreadSanitizer reports the canary's race"

# The native tests and the module under AddressSanitizer and
# UndefinedBehaviorSanitizer, the module running the whole Python suite. The interpreter is not instrumented, so the runtime
# is preloaded, with libstdc++ (the runtime must find its exception entry
# points when it starts, before the module loads libstdc++); Python's allocator is bypassed so that its objects are
# checked too. Leak detection is off: the interpreter does not free its own
# objects at exit (leaks are measured by the resident-size test instead).
test-asan:
	$(ENV) cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAUSTIX_WERROR=ON \
	  -DCAUSTIX_SANITIZE=address -DCAUSTIX_TESTS=ON
	$(ENV) cmake --build $(ASAN) --target caustix caustix_native_tests
	$(ENV) env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(ASAN)/caustix_native_tests --gtest_brief=1
	CAUSTIX_BUILD_DIR=$(ASAN) $(ENV) env CAUSTIX_SANITIZED=1 PYTHONMALLOC=malloc \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  sh -c 'LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" exec python3 -m pytest -q tests'

# pip install . into a fresh venv, import from elsewhere, check the stub.
test-install:
	$(ENV) tools/check-install

# The benchmarks, then docs/speed.md and docs/accuracy.md from what they and
# the reference tests measure.
REVISION = $(shell git describe --always --dirty 2>/dev/null)
REFERENCE_TESTS := tests/test_ring.py tests/test_limb_darkened.py tests/test_laws.py tests/test_far_field.py \
	tests/test_flux_map.py tests/test_derivatives.py
bench: build
	$(ENV) cmake -S . -B $(BENCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCAUSTIX_TESTS=OFF \
	  -DCAUSTIX_BENCHMARKS=ON
	$(ENV) cmake --build $(BENCH)
	$(ENV) $(BENCH)/caustix_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	$(ENV) $(BENCH)/caustix_quadrature_levels
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) python3 bench/curves.py --markdown $(BENCH)/curves.md
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) python3 bench/bench_calls.py
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) bash -o pipefail -c 'python3 bench/bands.py | tee $(BENCH)/bands.txt'
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) bash -o pipefail -c 'python3 bench/derivatives.py | tee $(BENCH)/derivatives.txt'
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) python3 bench/interruption.py
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) bash -o pipefail -c 'python3 bench/events.py | tee $(BENCH)/events.txt'
	CAUSTIX_BUILD_DIR=$(BENCH) $(ENV) bash -o pipefail -c \
	  'python3 bench/goals.py $(BENCH)/caustix_bench | tee $(BENCH)/goals.txt'
	$(ENV) env CAUSTIX_REVISION=$(REVISION) python3 bench/report.py speed $(BENCH) docs/speed.md
	rm -f $(BENCH)/errors.csv
	$(ENV) env CAUSTIX_ACCURACY_OUT=$(CURDIR)/$(BENCH)/errors.csv $(RELEASE)/caustix_native_tests \
	  --gtest_filter='Elliptic.AgreesWithMpmath:EllipticDifference.*:UniformDisk.AgreesWithDiskMeanByQuadrature:RingComplementary.*' \
	  --gtest_brief=1
	$(ENV) env CAUSTIX_ACCURACY_OUT=$(CURDIR)/$(BENCH)/errors.csv python3 -m pytest -q $(REFERENCE_TESTS)
	$(ENV) env CAUSTIX_REVISION=$(REVISION) python3 bench/report.py accuracy $(BENCH)/errors.csv docs/accuracy.md
	@echo "wrote docs/speed.md and docs/accuracy.md"

# Before and after in the same run: the benchmarks of revision BASE (a git
# revision, default the previous commit) against this tree's, interleaved.
BASE ?= HEAD~1
bench-compare:
	rm -rf build/base-src && mkdir -p build/base-src
	git archive $(BASE) | tar -x -C build/base-src
	$(ENV) cmake -S build/base-src -B build/base $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCAUSTIX_TESTS=OFF \
	  -DCAUSTIX_BENCHMARKS=ON
	$(ENV) cmake --build build/base --target caustix_bench caustix
	$(ENV) cmake -S . -B $(BENCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCAUSTIX_TESTS=OFF \
	  -DCAUSTIX_BENCHMARKS=ON
	$(ENV) cmake --build $(BENCH) --target caustix_bench caustix
	$(ENV) python3 bench/compare.py build/base/caustix_bench $(BENCH)/caustix_bench
	$(ENV) python3 bench/curves.py --compare build/base $(BENCH)

demo: build
	$(ENV) python3 examples/light_curve.py
	@echo "Next: 'make fit' fits one event, 'make fit-real' a real one, 'make survey' a season of events on Dask."

# One event fitted with the limb-darkened model (and the uniform one).
fit: build
	$(ENV) python3 examples/fit_event.py build/fit_event.png

# A real event, MOA-2008-BLG-310: public photometry of seven telescopes in three bands.
fit-real: build
	$(ENV) python3 examples/real_event.py build/real_event.png

# A survey of simulated events, one Dask task each (EVENTS, SCHEDULER).
EVENTS ?= 64
survey: build
	$(ENV) python3 examples/survey.py --events $(EVENTS) --output build/survey $(if $(SCHEDULER),--scheduler $(SCHEDULER))

clean:
	rm -rf build
