# Tessel: the two commands a new user needs are `make demo` and `make test`.
# Both install the Debian packages that are missing (as root, through apt-get).

JOBS ?= $(shell nproc)
BUILD ?= build

CPP_PKGS = build-essential cmake pkg-config zlib1g-dev libhdf5-dev libgtest-dev

.PHONY: test demo deps-cpp cpp-test

## Everything that CI runs.
test: cpp-test

deps-cpp:
	@sh tools/install-deps.sh $(CPP_PKGS)

## C++ core: configure, build, run the GoogleTest suite.
cpp-test: deps-cpp
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

## Benchmarks of the performance targets (never part of `make test`); see README.
BENCH_BUILD ?= build-bench
BENCH_PKGS = libbenchmark-dev
BENCH_PROGRAMS = tessel_bench_gen tessel_bench_floor tessel_bench_run tessel_bench_index tessel_bench_micro

.PHONY: bench
bench: deps-cpp
	@sh tools/install-deps.sh $(BENCH_PKGS)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(BENCH_PROGRAMS)
	bash bench/run.sh $(BENCH_BUILD)
