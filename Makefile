# Tessel: the two commands a new user needs are `make demo` and `make test`.
# Both install the Debian packages that are missing (as root, through apt-get).

JOBS ?= $(shell nproc)
BUILD ?= build

CPP_PKGS = build-essential cmake pkg-config zlib1g-dev libhdf5-dev libgtest-dev

.PHONY: test demo deps-cpp cpp-test

## Everything that CI runs.
test: cpp-test r-test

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

## R package: built from a staged copy of the package files, installed into a
## library inside the project (never the system library), tested with testthat
## and checked with R CMD check, which must end without ERROR or WARNING.
R_PKGS = build-essential pkg-config zlib1g-dev libhdf5-dev r-base-dev r-cran-rcpp \
	r-cran-testthat
R_BUILD ?= build-r
R_LIB = .Rlib
R_JOBS ?= 4
R_VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
R_TARBALL = $(R_BUILD)/Tessel_$(R_VERSION).tar.gz
R_SOURCES := DESCRIPTION NAMESPACE .Rbuildignore tests/testthat.R \
	$(shell find R man src inst tests/testthat -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)
R_ENV = R_LIBS="$(CURDIR)/$(R_LIB)" MAKEFLAGS=-j$(R_JOBS)

.PHONY: deps-r r-install r-test example-data

deps-r:
	@sh tools/install-deps.sh $(R_PKGS)

$(R_TARBALL): $(R_SOURCES) | deps-r
	rm -rf $(R_BUILD)/stage && mkdir -p $(R_BUILD)/stage/Tessel/tests
	cp -R DESCRIPTION NAMESPACE .Rbuildignore R man src inst $(R_BUILD)/stage/Tessel/
	cp -R tests/testthat tests/testthat.R $(R_BUILD)/stage/Tessel/tests/
	cd $(R_BUILD) && R CMD build --no-manual stage/Tessel

$(R_LIB)/Tessel/DESCRIPTION: $(R_TARBALL)
	mkdir -p $(R_LIB)
	$(R_ENV) R CMD INSTALL --library=$(R_LIB) $(R_TARBALL)
	touch $@

r-install: $(R_LIB)/Tessel/DESCRIPTION

r-test: r-install
	cd tests && $(R_ENV) Rscript testthat.R
	rm -rf $(R_BUILD)/check && mkdir -p $(R_BUILD)/check
	$(R_ENV) _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_SYSTEM_CLOCK_=0 \
		R CMD check --no-manual --output=$(R_BUILD)/check $(R_TARBALL)
	@! grep -E '^\* .*(WARNING|ERROR)$$' $(R_BUILD)/check/Tessel.Rcheck/00check.log \
		|| { echo "R CMD check reported the WARNING/ERROR above"; exit 1; }

## Runs the package on its bundled example and shows the report and records.
demo: r-install
	$(R_ENV) Rscript tools/demo.R $(R_BUILD)/demo_output.fastq.gz

## Regenerates the bundled example data in inst/extdata.
example-data: | deps-r
	mkdir -p $(R_BUILD)
	g++ -std=c++17 -O1 $$(pkg-config --cflags hdf5) tools/make_example_data.cpp \
		-o $(R_BUILD)/make_example_data $$(pkg-config --libs-only-L hdf5) -lhdf5_cpp -lhdf5 -lz
	$(R_BUILD)/make_example_data inst/extdata
