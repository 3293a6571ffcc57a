# Top-level driver: deps, build, test, demo, bench, fuzz.
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
FUZZ_BUILD ?= build-fuzz
DEMO_OUT ?= demo-out
# One build type for the programs users get and the ones the benchmarks measure.
BUILD_TYPE ?= Release

DEB_PACKAGES := cmake make g++ pkg-config libcfitsio-dev libwcstools-dev libgtest-dev fitsverify
FUZZ_PACKAGES := clang libclang-rt-14-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build test test-plain test-san demo bench fuzz clean

all: build

# Installs only what is missing, so a ready machine is left alone.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTESSEL_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	$(MAKE) test-plain
	$(MAKE) test-san

test-plain:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# Same tests under AddressSanitizer and UndefinedBehaviorSanitizer: any report fails.
test-san: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTESSEL_WERROR=ON -DTESSEL_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:exitcode=86 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86:suppressions=$(CURDIR)/tests/sanitizer/ubsan.supp \
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) --timeout 900

demo: build
	bash examples/demo.sh $(CURDIR)/$(BUILD)/bin $(CURDIR)/$(DEMO_OUT)

# Measures the programs of $(BUILD)/bin themselves; reference builds of older commits are kept
# under $(BUILD)/bench-ref.
bench: build
	@for b in bench/*/run.sh; do [ -f "$$b" ] || continue; echo "== $$b"; \
	  BIN=$(CURDIR)/$(BUILD)/bin BENCH_BIN=$(CURDIR)/$(BUILD)/benchbin REF_ROOT=$(CURDIR)/$(BUILD)/bench-ref \
	  bash $$b || exit 1; done

FUZZ_SECONDS ?= 60
fuzz:
	@missing=""; for p in $(FUZZ_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; fi
	$(MAKE) deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/fuzzbin/*; do [ -x "$$f" ] || continue; n=$$(basename $$f); \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$n $(FUZZ_BUILD)/crashes/$$n; \
	  echo "== fuzzing $$n for $(FUZZ_SECONDS) s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_BUILD)/crashes/$$n/ \
	      $(FUZZ_BUILD)/corpus/$$n fuzz/$$n/regressions >$(FUZZ_BUILD)/$$n.log 2>&1 \
	    || { echo "$$n found a crash: see $(FUZZ_BUILD)/$$n.log and $(FUZZ_BUILD)/crashes/$$n"; exit 1; }; \
	  tail -n 1 $(FUZZ_BUILD)/$$n.log; \
	done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(DEMO_OUT)
