# Every target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test windows-check clean

deps:
	@scripts/install-deps build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/install-deps test windows
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@scripts/windows-check

# The Windows build, cross-compiled into build-windows/ and tested under Wine.
windows-check:
	@scripts/install-deps build test windows
	@scripts/windows-check

clean:
	rm -rf $(BUILD) build-windows
