# SPDX-License-Identifier: MIT
# Every target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo

# The suite under each sanitizer, in build folders of their own.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

.PHONY: deps configure build demo-programs demo-notice test test-quick check check-asan check-tsan \
        fuzz fuzz-build fuzz-smoke windows-check clean package install demo screenshot bench

# libFuzzer targets (clang): the suite runs each for FUZZ_SMOKE seconds;
# `make fuzz FUZZ_SECONDS=600` runs each for as long as asked.
FUZZ_BUILD ?= build-fuzz
FUZZ_SMOKE ?= 5
FUZZ_SECONDS ?= 60

deps:
	@scripts/install-deps build

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demo and the screenshot run, in the same build folder: a
# first demo does not wait for the test suite to build.
DEMO_TARGETS = vellmar dashkin vellmar-device
DEMO_OUTPUTS = $(BUILD)/bin/vellmar $(BUILD)/lib/libdashkin.so $(BUILD)/bin/vellmar-device

demo-programs: demo-notice configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)

# One line before the long wait of a first build, which make's and cmake's
# own output does not explain.
demo-notice:
	@ls $(DEMO_OUTPUTS) >/dev/null 2>&1 || echo "demo: a first build of the terminal, the native library \
	and the virtual device into $(BUILD)/ (under a minute on four cores), then the window opens"

# The whole suite: the normal build, the sanitized ones, the fuzz targets
# for a few seconds each, and the Windows build under Wine.
test: test-quick check windows-check

test-quick: build
	@scripts/install-deps test package
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Windows build, cross-compiled into build-windows/ and tested under Wine.
windows-check:
	@scripts/install-deps build test windows
	@scripts/windows-check

check: check-asan check-tsan fuzz-smoke

fuzz-build: deps
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVELLMAR_FUZZ=ON -DVELLMAR_BUILD_TERMINAL=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-smoke: fuzz-build
	VELLMAR_FUZZ_SECONDS=$(FUZZ_SMOKE) ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) -R '^fuzz_'

fuzz: fuzz-build
	VELLMAR_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS) \
	  -R '^fuzz_' --timeout $$(( $(FUZZ_SECONDS) + 120 ))

check-asan: deps
	@scripts/install-deps test package
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELLMAR_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

check-tsan: deps
	@scripts/install-deps test package
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELLMAR_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# build/vellmar_<version>_<arch>.deb, to install with apt-get install ./build/vellmar_*.deb
package: build
	@scripts/install-deps package
	cmake --build $(BUILD) --target package

# Into PREFIX (default /usr/local): programs in bin/, the native library in lib/.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The terminal on the built-in virtual serial device (Com 1, unless
# DASHKIN_COM1 is set already).
demo: demo-programs
	@scripts/install-deps demo
	BUILD=$(BUILD) scripts/demo

# docs/screenshot.png, taken under Xvfb.
screenshot: demo-programs
	@scripts/install-deps demo
	BUILD=$(BUILD) scripts/screenshot

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-windows $(BENCH_BUILD)

# Side-by-side measurements against the peer terminals (not part of test/CI).
BENCH_BUILD ?= $(BUILD)-bench
bench:
	@scripts/install-deps build bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DVELLMAR_BUILD_TESTS=OFF -DVELLMAR_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	python3 bench/run.py --vellmar $(BENCH_BUILD)/bin/vellmar --probe $(BENCH_BUILD)/lib/libvellmar-probe.so \
	  --gbench $(BENCH_BUILD)/bin/vellmar-append-bench --wake-floor $(BENCH_BUILD)/bin/vellmar-wake-floor \
	  --json $(BENCH_BUILD)/bench-results.json --out docs/benchmarks.md --svg docs/benchmarks.svg --command "make bench"
