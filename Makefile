# A thin wrapper over the CMake presets, for people and CI.
#   make demo      install what is missing, build, run the demo program
#   make test      the same, then every test (unit, end-to-end, install) and the sanitizer runs
#   make sanitize  unit tests under ASan + UBSan, concurrency tests under TSan
#   make bench     the benchmarks, optimised
#   make fuzz      each libFuzzer target for FUZZ_SECONDS

JOBS ?= $(shell nproc)
PROBE := build/dev/bin/drelm-probe
# Configures, builds and tests one preset; JOBS reaches the build and ctest through the environment.
WORKFLOW = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) CTEST_PARALLEL_LEVEL=$(JOBS) cmake --workflow --preset

.PHONY: deps deps-test build demo test sanitize asan tsan bench fuzz clean

deps:
	scripts/install-deps

deps-test:
	scripts/install-deps --test

build:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

demo: deps build
	$(PROBE)

test: deps-test
	$(WORKFLOW) dev
	$(MAKE) asan tsan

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

clean:
	rm -rf build

# Each libFuzzer target for FUZZ_SECONDS (clang build).
FUZZ_SECONDS ?= 30
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/bin/*_fuzz; do echo "== $$f"; $$f -max_total_time=$(FUZZ_SECONDS) -max_len=256 -artifact_prefix=build/fuzz/ 2>&1 | tail -n 2; done
