# Every target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test clean demo screenshot

deps:
	@scripts/install-deps build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/install-deps test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The terminal on the built-in virtual serial device (Com 1, unless
# DASHKIN_COM1 is set already).
demo: build
	@scripts/install-deps demo
	BUILD=$(BUILD) scripts/demo

# docs/screenshot.png, taken under Xvfb.
screenshot: build
	@scripts/install-deps demo
	BUILD=$(BUILD) scripts/screenshot

clean:
	rm -rf $(BUILD)
