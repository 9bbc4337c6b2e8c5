# Tessel: the two commands a new user needs are `make demo` and `make test`.
# Both install the Debian packages that are missing (as root, through apt-get).

JOBS ?= $(shell nproc)
BUILD ?= build

# samtools, tabix (bgzip -t), rna-star (STAR) and picard-tools (Picard's ValidateSamFile) read the program's BAM
# and SAM outputs in its tests; help2man makes its manual pages, which man-db's man renders.
CPP_PKGS = build-essential cmake pkg-config zlib1g-dev libhdf5-dev libgtest-dev libcli11-dev \
	nlohmann-json3-dev libhts-dev libdeflate-dev libisal-dev samtools tabix rna-star picard-tools help2man man-db

.PHONY: test demo deps-cpp cpp-test

## Everything that CI runs.
test: cpp-test r-test sanitize r-sanitize valgrind fuzz tsan workflow-test site

deps-cpp:
	@sh tools/install-deps.sh $(CPP_PKGS)

## C++ core: configure, build, run the GoogleTest suite.
cpp-test: deps-cpp
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

## The `tessel` program (src/cli/ over src/engine/): `make cli` leaves it at $(BUILD)/tessel (the
## same configuration as cpp-test); `make install PREFIX=...` copies it into
## $(PREFIX)/bin and its manual pages into $(PREFIX)/share/man/man1 (default /usr/local; DESTDIR
## is honoured).
PREFIX ?= /usr/local

.PHONY: cli install
cli: deps-cpp
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target tessel

install: cli
	cmake --install $(BUILD) --prefix "$(PREFIX)"

## The schema file of the run's statistics (read by the workflow's merge, the report page and R),
## written from the program's table (src/stats/stats_keys.cpp) by `tessel demux --stats-schema`;
## cpp-test fails while the committed file differs.
.PHONY: stats-schema
stats-schema: cli
	$(BUILD)/tessel demux --stats-schema > inst/python/tessel_report/stats_schema.json

## The Snakemake workflow (workflow/): `make workflow-demo` runs it on the bundled example as two
## lanes split into six chunks (in $(BUILD)/workflow-demo/); `make workflow-test` runs its tests
## (tests/workflow/run_tests.sh, and tests/workflow/count_tests.sh for the count step) with
## $(BUILD)/tessel and the R package of r-install, the SLURM profile's on a one-node SLURM that the
## test brings up from SLURM_PKGS (as root; no systemd).
WORKFLOW_PKGS = snakemake seqkit python3-h5py rna-star samtools python3-anndata python3-scipy python3-pandas \
	python3-matplotlib python3-skimage python3-tifffile python3-pil r-cran-seurat r-cran-hdf5r \
	python3-jinja2 multiqc chromium chromium-driver python3-selenium
SLURM_PKGS = munge slurmctld slurmd slurm-client
## The Python the count step's tests and demo run (Debian's, which imports the packages above).
PYTHON3 ?= /usr/bin/python3

.PHONY: deps-workflow deps-slurm workflow-demo workflow-test
deps-workflow:
	@sh tools/install-deps.sh $(WORKFLOW_PKGS)

deps-slurm:
	@sh tools/install-deps.sh $(SLURM_PKGS)

workflow-demo: cli deps-workflow
	bash workflow/demo/run.sh $(BUILD)/tessel $(BUILD)/workflow-demo

workflow-test: cli r-install deps-workflow deps-slurm
	bash tests/workflow/run_tests.sh $(BUILD)/tessel $(R_LIB) $(BUILD)/workflow-test
	PYTHON3=$(PYTHON3) bash tests/workflow/count_tests.sh $(BUILD)/tessel $(R_LIB) $(BUILD)/count-test
	PYTHON3=$(PYTHON3) bash tests/workflow/report_tests.sh $(BUILD)/tessel $(R_LIB) $(BUILD)/report-test

## The count step on a simulated run (tools/make_count_example.py): reads -> tessel -> STARsolo ->
## matrices of bins -> the R object -> a PNG of a gene, in $(BUILD)/count-demo/.
.PHONY: count-demo
count-demo: cli r-install deps-workflow
	PYTHON3=$(PYTHON3) bash workflow/demo/count_demo.sh $(BUILD)/tessel $(R_LIB) $(BUILD)/count-demo

## Regenerates the R package's count example (inst/extdata/count_example/) from the count demo's run:
## STARsolo's raw matrix (gzip) and the list of cells hit, and the bins of 4 on the section in the
## 10x layout (sim.bin4/: the matrices, spatial/ with the section's images).
.PHONY: count-example-data
count-example-data: count-demo
	for f in matrix.mtx features.tsv barcodes.tsv; do \
		gzip -n -9 -c $(BUILD)/count-demo/results/sim.star/Solo.out/Gene/raw/$$f > inst/extdata/count_example/$$f.gz; \
	done
	cp $(BUILD)/count-demo/results/sim.barcodes.tsv.gz inst/extdata/count_example/cells.tsv.gz
	rm -rf inst/extdata/count_example/sim.bin4
	cp -R $(BUILD)/count-demo/results/sim.bin4 inst/extdata/count_example/sim.bin4
	rm -f inst/extdata/count_example/sim.bin4/.snakemake_timestamp

## The documentation site, offline: `make site` builds it into $(BUILD)/site/ (Debian's pkgdown over
## the R manual and vignette, with the program's and workflow's manuals and a quick start per kind of
## user as articles: tools/make_site.sh) and opens every page in headless Chromium with the network
## refused (tests/site/site_browser.py: no error, no request outside the site, no broken link).
SITE_PKGS = r-cran-pkgdown pandoc chromium chromium-driver python3-selenium
.PHONY: site
site: r-install
	@sh tools/install-deps.sh $(SITE_PKGS)
	PYTHON3=$(PYTHON3) sh tools/make_site.sh $(BUILD)/site $(R_LIB)
	$(PYTHON3) tests/site/site_browser.py $(BUILD)/site

## Benchmarks of the performance targets (never part of `make test`); see bench/README.md.
## The end-to-end runs go through the R package installed by r-install.
BENCH_BUILD ?= build-bench
BENCH_PKGS = libbenchmark-dev fastp tabix isal $(WORKFLOW_PKGS)
BENCH_PROGRAMS = tessel_bench_gen tessel_bench_floor tessel_bench_parallel_floor tessel_bench_child \
	tessel_bench_run tessel_bench_index tessel_bench_micro tessel_bench_correction tessel_bench_correction_tissue $(if $(wildcard src/cli/main.cpp),tessel)
## BENCH_SECTIONS=program reruns the program's section alone; BENCH_BIG=0 skips its 20 M-pair run.

.PHONY: bench
bench: bench-programs r-install
	PYTHON3=$(PYTHON3) bash bench/run.sh $(BENCH_BUILD)

## perf profiles of the benchmarks' runs, search and index phase (after make bench).
.PHONY: bench-profile
bench-profile: bench-programs
	@sh tools/install-deps.sh linux-perf
	bash bench/profile.sh $(BENCH_BUILD)

.PHONY: bench-programs
bench-programs: deps-cpp
	@sh tools/install-deps.sh $(BENCH_PKGS)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(BENCH_PROGRAMS)
	sh tools/check-runpath.sh $(BENCH_BUILD)

## R package: built from a staged copy of the package files, installed into a
## library inside the project (never the system library), tested with testthat
## and checked with R CMD check, which must end without ERROR or WARNING.
# (the package builds the tessel program too: htslib, CLI11, nlohmann-json)
R_PKGS = build-essential pkg-config zlib1g-dev libhdf5-dev libhts-dev libcli11-dev nlohmann-json3-dev \
	libdeflate-dev libisal-dev \
	r-base-dev r-cran-rcpp \
	r-cran-testthat r-cran-jsonlite r-cran-png r-cran-knitr r-cran-rmarkdown pandoc \
	r-bioc-singlecellexperiment r-cran-hdf5r python3-jinja2 python3-matplotlib
R_BUILD ?= build-r
R_LIB = .Rlib
R_JOBS ?= 4
R_VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
R_TARBALL = $(R_BUILD)/Tessel_$(R_VERSION).tar.gz
R_SOURCES := DESCRIPTION NAMESPACE .Rbuildignore tests/testthat.R \
	$(shell find R man src inst tests/testthat vignettes -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)
R_ENV = R_LIBS="$(CURDIR)/$(R_LIB)" MAKEFLAGS=-j$(R_JOBS)
# The package is installed from a staged copy of its files of its own
# ($(R_INSTALL_STAGE)), compiled once: the vignette is built with the
# package just installed, then the package is installed again with it, from
# the same copy, whose objects are then up to date. Each step prints one line;
# its whole output (the compiler's) goes to a log in $(R_LOGS), printed when
# the step fails (VERBOSE=1 shows it as it comes).
R_INSTALL_STAGE = $(R_BUILD)/install/Tessel
R_LOGS = $(R_BUILD)/logs
STEP = sh tools/step.sh

.PHONY: deps-r r-install r-test example-data

deps-r:
	@DEPS_LOG=$(R_LOGS)/packages.log sh tools/install-deps.sh $(R_PKGS)

# The tarball is what R CMD check and the sanitized install take: the
# package's files with the vignette that r-install built from them (so R CMD
# build does not compile the package once more to build it again).
$(R_TARBALL): $(R_LIB)/Tessel/DESCRIPTION
	rm -rf $(R_BUILD)/stage && mkdir -p $(R_BUILD)/stage/Tessel/tests
	cp -R DESCRIPTION NAMESPACE .Rbuildignore R man src inst $(wildcard vignettes) $(R_BUILD)/stage/Tessel/
	mkdir -p $(R_BUILD)/stage/Tessel/tests/testthat
	cp tests/testthat/*.R $(R_BUILD)/stage/Tessel/tests/testthat/
	cp tests/testthat.R $(R_BUILD)/stage/Tessel/tests/
	$(if $(wildcard vignettes),mkdir -p $(R_BUILD)/stage/Tessel/inst/doc && \
		cp $(R_INSTALL_STAGE)/inst/doc/* $(R_BUILD)/stage/Tessel/inst/doc/)
	cd $(R_BUILD) && R CMD build --no-manual --no-build-vignettes stage/Tessel

$(R_LIB)/Tessel/DESCRIPTION: $(R_SOURCES) | deps-r
	@rm -rf $(R_BUILD)/install && mkdir -p $(R_INSTALL_STAGE) $(R_LIB) $(R_LOGS)
	@cp -R DESCRIPTION NAMESPACE R man src inst $(wildcard vignettes) $(R_INSTALL_STAGE)/
	@$(STEP) "Compiling the package and the tessel program, installing them into $(R_LIB)/" \
		$(R_LOGS)/install.log env $(R_ENV) R CMD INSTALL --library=$(R_LIB) $(R_INSTALL_STAGE)
	@$(STEP) "Building the vignette with the installed package" $(R_LOGS)/vignette.log \
		sh -c 'cd $(R_INSTALL_STAGE) && $(R_ENV) Rscript -e "tools::buildVignettes(dir = \".\", tangle = TRUE)" \
		&& mkdir -p inst/doc && cp vignettes/*.Rmd vignettes/*.html vignettes/*.R inst/doc/'
	@$(STEP) "Installing the package with its vignette" $(R_LOGS)/install-vignette.log \
		env $(R_ENV) R CMD INSTALL --library=$(R_LIB) $(R_INSTALL_STAGE)
	@touch $@

r-install: $(R_LIB)/Tessel/DESCRIPTION

# The testthat suite runs once, against the installed package, on the first
# line; R CMD check (which compiles the tarball itself: its check of the
# compiled code reads the objects) leaves it out (--no-tests).
r-test: r-install $(R_TARBALL)
	sh tools/no-new-files.sh tests/testthat sh -c 'cd tests && $(R_ENV) Rscript testthat.R'
	rm -rf $(R_BUILD)/check && mkdir -p $(R_BUILD)/check
	$(R_ENV) _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_SYSTEM_CLOCK_=0 \
		R CMD check --no-manual --no-tests --output=$(R_BUILD)/check $(R_TARBALL)
	@! grep -E '^\* .*(WARNING|ERROR)$$' $(R_BUILD)/check/Tessel.Rcheck/00check.log \
		|| { echo "R CMD check reported the WARNING/ERROR above"; exit 1; }

## Runs the package on its bundled example and shows the report, the records,
## and a summary of what ran and where its output, figures and picture are.
demo: r-install
	@echo "Running Demultiplex() on the bundled example (tools/demo.R):"
	@$(R_ENV) Rscript tools/demo.R $(R_BUILD)/demo

## Regenerates the bundled example data in inst/extdata.
example-data: | deps-r
	mkdir -p $(R_BUILD)
	g++ -std=c++17 -O1 $$(pkg-config --cflags hdf5) tools/make_example_data.cpp \
		-o $(R_BUILD)/make_example_data $$(pkg-config --libs-only-L hdf5) -lhdf5_cpp -lhdf5 -lz
	$(R_BUILD)/make_example_data inst/extdata

## Reliability: the C++ tests (with the fuzz replays) under AddressSanitizer
## and UndefinedBehaviorSanitizer; the end-to-end tests and the fuzz replays
## under valgrind memcheck, from the ordinary build; each fuzz target for
## FUZZ_SECONDS (libFuzzer with clang, ASan and UBSan). See tests/README.md.
ASAN_BUILD ?= build-asan
VALGRIND_BUILD ?= $(BUILD)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PKGS = clang-14 libfuzzer-14-dev libclang-rt-14-dev
FUZZ_PROGRAMS = tessel_fuzz_sequence_reader tessel_fuzz_run_demultiplex tessel_fuzz_position_index \
	tessel_fuzz_index_file tessel_fuzz_cell_counts_file \
	tessel_fuzz_pipeline
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: sanitize r-sanitize valgrind fuzz

## The R package's tests once more, against a copy of the package built with
## the same sanitizers; R itself is not instrumented, so the ASan runtime is
## preloaded into it (leak checking included).
R_ASAN_BUILD ?= build-rasan
R_ASAN_ENV = LD_PRELOAD="$$(gcc -print-file-name=libasan.so)" \
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-r.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 R_LIBS="$(CURDIR)/$(R_ASAN_BUILD)/lib"

sanitize: deps-cpp
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

valgrind: deps-cpp
	@sh tools/install-deps.sh valgrind
	cmake -S . -B $(VALGRIND_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(VALGRIND_BUILD) -j $(JOBS) --target tessel_tests tessel_replay_sequence_reader \
		tessel_replay_run_demultiplex tessel_replay_position_index tessel_replay_index_file tessel_replay_pipeline
	sh tools/run_valgrind.sh $(VALGRIND_BUILD)

fuzz: deps-cpp
	@sh tools/install-deps.sh $(FUZZ_PKGS)
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTESSEL_FUZZ=ON -DTESSEL_SANITIZE=ON -DTESSEL_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_PROGRAMS)
	$(SANITIZER_ENV) sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

## Long fuzzing, outside CI: each target (or those in FUZZ_TARGETS) in libFuzzer's
## fork mode on FUZZ_WORKERS cores for FUZZ_SECONDS, the working corpus kept between
## runs in .fuzz-cache/; then `make fuzz-merge` adds what it reached to fuzz/corpus/.
FUZZ_WORKERS ?= $(JOBS)
FUZZ_TARGETS ?=

.PHONY: fuzz-long fuzz-merge fuzz-programs
fuzz-programs: deps-cpp
	@sh tools/install-deps.sh $(FUZZ_PKGS)
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTESSEL_FUZZ=ON -DTESSEL_SANITIZE=ON -DTESSEL_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_PROGRAMS)

fuzz-long: fuzz-programs
	$(SANITIZER_ENV) sh fuzz/run_long.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS) $(FUZZ_TARGETS)

fuzz-merge: fuzz-programs
	$(SANITIZER_ENV) sh fuzz/run_long.sh $(FUZZ_BUILD) merge $(FUZZ_TARGETS)

## Threaded code under ThreadSanitizer: the core's tests, the engine's (the
## threaded driver, the read-ahead sources, the BGZF sink) and the program's
## (its run in the test process, the binary's runs), every
## library of the project built with it. Left out: the fuzz replays (run by
## sanitize and valgrind; the pipeline target counts the process's threads,
## and ThreadSanitizer adds one of its own) and the signal tests of the binary
## (ThreadSanitizer holds a signal back until the thread it interrupts leaves
## its blocking call, which a run waiting on a FIFO never does).
TSAN_BUILD ?= build-tsan
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
TSAN_EXCLUDED = ^fuzz_replay|^ProgramSignalTest

.PHONY: tsan
tsan: deps-cpp
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tessel_tests tessel_engine_tests tessel_cli_tests tessel
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -E '$(TSAN_EXCLUDED)'

r-sanitize: $(R_TARBALL)
	rm -rf $(R_ASAN_BUILD)/lib && mkdir -p $(R_ASAN_BUILD)/lib
	R_MAKEVARS_USER="$(CURDIR)/tools/sanitize.Makevars" MAKEFLAGS=-j$(R_JOBS) \
		R CMD INSTALL --no-test-load --library=$(R_ASAN_BUILD)/lib $(R_TARBALL)
	sh tools/no-new-files.sh tests/testthat sh -c 'cd tests && $(R_ASAN_ENV) Rscript testthat.R'
