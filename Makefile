# A thin wrapper over the CMake presets, for people and CI. `make help` lists the targets.

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
PROBE := build/dev/bin/drelm-probe
# Configures, builds and tests one preset; JOBS reaches the build and ctest through the environment.
WORKFLOW = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset
# What install() and the package hold, built optimised.
RELEASE = cmake --preset release && cmake --build --preset release -j $(JOBS) --target drelmutil drelm-probe

.DEFAULT_GOAL := build
.PHONY: help deps deps-test build demo test sanitize asan tsan bench fuzz install package clean

help:
	@echo 'make targets (JOBS=N sets the parallel jobs, default: the number of CPUs):'
	@echo '  make              the same as make build'
	@echo '  make build        configure and build the dev tree (build/dev: library, probe, tests)'
	@echo '  make demo         install what is missing, build, run the demo program drelm-probe'
	@echo '  make test         install what is missing (test services too), build, run every test'
	@echo '                    (unit, end-to-end, install, package), the sanitizer runs and each'
	@echo '                    libFuzzer target for FUZZ_TEST_SECONDS (default 15)'
	@echo '  make sanitize     unit tests under ASan + UBSan, concurrency tests under TSan (asan, tsan alone)'
	@echo '  make bench        the benchmarks, optimised; a missed goal prints MISSED and fails'
	@echo '  make fuzz         each libFuzzer target for FUZZ_SECONDS (default 30), clang build'
	@echo '  make install      build optimised and install into PREFIX (default /usr/local)'
	@echo '  make package      build optimised and make a Debian package in build/release/package'
	@echo '  make deps         install the Debian packages the build needs (deps-test: the tests too)'
	@echo '  make clean        remove build/'
	@echo '  make help         this list'

deps:
	scripts/install-deps

deps-test:
	scripts/install-deps --test

build:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	@echo 'built build/dev; the demo: $(PROBE); the other targets: make help'

demo: deps build
	$(PROBE)

# ctest shows only "***Skipped" for a test that cannot get its service: say why after the run.
test: deps-test
	status=0; $(WORKFLOW) dev || status=$$?; scripts/skipped-tests build/dev; exit $$status
	$(MAKE) asan tsan
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_TEST_SECONDS)

sanitize: deps
	$(MAKE) asan tsan

# No deps of their own: test and sanitize install them once, first.
asan tsan:
	$(WORKFLOW) $@

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@missed=; for b in build/release/bin/*_bench; do echo "== $$b"; $$b || missed="$$missed $${b##*/}"; done; \
	if [ -n "$$missed" ]; then echo "MISSED or failed:$$missed"; exit 1; fi

install: deps
	$(RELEASE)
	cmake --install build/release --prefix "$(PREFIX)"

package: deps
	$(RELEASE)
	cpack --config build/release/CPackConfig.cmake -B build/release/package
	@ls build/release/package/*.deb

clean:
	rm -rf build

# Each libFuzzer target for FUZZ_SECONDS (clang build), as many at once as there are
# jobs; make test gives each FUZZ_TEST_SECONDS, so that a crash that comes back fails it.
FUZZ_SECONDS ?= 30
FUZZ_TEST_SECONDS ?= 15
fuzz: deps-test
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers $(FUZZ_SECONDS) $(JOBS)
