# Every target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test clean package install

deps:
	@scripts/install-deps build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/install-deps test package
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# build/vellmar_<version>_<arch>.deb, to install with apt-get install ./build/vellmar_*.deb
package: build
	@scripts/install-deps package
	cmake --build $(BUILD) --target package

# Into PREFIX (default /usr/local): programs in bin/, the native library in lib/.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
