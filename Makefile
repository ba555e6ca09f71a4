# The README's commands. Each does its own set-up on a fresh Debian machine.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
GENERATOR := -G Ninja
CMAKE_FLAGS ?=

.PHONY: all deps build check test demo run fuzz bench package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build $(GENERATOR) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# Before pushing: the formatting of every C++ file, then one build with the stricter warning set
# (build-check/, so build/ keeps its own settings) and the unit tests in it.
check: deps
	scripts/check-format
	cmake -S . -B build-check $(GENERATOR) -DVANTREL_STRICT_WARNINGS=ON -DVANTREL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-check -j $(JOBS)
	ctest --test-dir build-check -L unit -j $(JOBS) --output-on-failure

# The unit tests (and the system ones, which reach outside their own folders: the shared /tmp, a
# second user) under ASan+UBSan, the concurrency tests under TSan, then everything through ctest.
test: build
	cmake -S . -B build-asan $(GENERATOR) -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan -L '^(unit|system)$$' -j $(JOBS) --output-on-failure
	cmake -S . -B build-tsan $(GENERATOR) -DVANTREL_TSAN=ON -DVANTREL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan -L tsan -j $(JOBS) --output-on-failure --no-tests=ignore
	ctest --test-dir build -j $(JOBS) --output-on-failure

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz $(GENERATOR) -DVANTREL_FUZZ=ON -DVANTREL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	tools/run-fuzzers build-fuzz $(FUZZ_SECONDS)

bench:
	@scripts/install-deps bench
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS) --target url_bench vantrel-desktop
	tools/run-benchmarks build-bench
	@if [ -x tools/bench/run ]; then tools/bench/run build-bench; fi

# The program against the local demo service (tools/demo), in build-demo/.
demo:
	@tools/demo/run-demo

# The program against the configured VANTREL_DESKTOP_URL.
run: build
	build/desktop/vantrel-desktop

# The Debian package of the program in build-package/: optimised as Debian builds (-O2 -g), then
# stripped.
package: deps
	cmake -S . -B build-package $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BENCH=OFF \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON $(CMAKE_FLAGS)
	cmake --build build-package -j $(JOBS) --target vantrel-desktop
	cd build-package && cpack -G DEB
	@ls -l build-package/*.deb

clean:
	rm -rf build build-check build-asan build-tsan build-fuzz build-bench build-package build-demo
