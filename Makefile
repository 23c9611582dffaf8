# make run    install what is missing, build, start varek
# make test   install what is missing, build, run every test (CTest)
# make test-release  the same tests in an optimised build (RelWithDebInfo),
#                    the fuzz session left to `make test`
# make bench  build and run the benchmarks
# make build-bench  build every benchmark, run none
# make bench-smoke  build every benchmark and run each once at its smallest
#                   size: shows they still run, measures nothing

JOBS        ?= $(shell nproc)
TEST_DIR    ?= build/debug
RELEASE_TEST_DIR ?= build/relwithdebinfo
RUN_DIR     ?= build/release
BENCH_DIR   ?= build/bench
CMAKE_FLAGS ?=
# Sources compile in batches (cmake/UnityBuild.cmake); UNITY=OFF compiles each
# on its own, e.g. to see that every .cpp includes what it uses.
UNITY       ?= ON

# ccache keys on paths relative to the checkout, so every clone (CI's
# included) shares one cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test test-release bench bench-smoke build-bench setup build-test build-test-release build-run clean

setup:
	@./scripts/setup

build-run: setup
	cmake -S . -B $(RUN_DIR) -G Ninja -DVAREK_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAREK_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RUN_DIR) --target varek -j $(JOBS)

run: build-run
	./$(RUN_DIR)/varek

build-test: setup
	cmake -S . -B $(TEST_DIR) -G Ninja -DVAREK_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=Debug -DVAREK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Warnings the optimiser brings out (inlining) break only this build, so CI
# builds it too.
build-test-release: setup
	cmake -S . -B $(RELEASE_TEST_DIR) -G Ninja -DVAREK_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAREK_BUILD_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(RELEASE_TEST_DIR) -j $(JOBS)

test-release: build-test-release
	cd $(RELEASE_TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900 -LE fuzz

bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DVAREK_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=Release -DVAREK_BUILD_TESTS=OFF -DVAREK_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./scripts/run-benchmarks $(BENCH_DIR)

# CI adds the benchmarks to the release test folder instead
# (BENCH_DIR=$(RELEASE_TEST_DIR) BENCH_TYPE=RelWithDebInfo BENCH_TESTS=ON), so
# that they link the libraries already built there.
BENCH_TYPE  ?= Release
BENCH_TESTS ?= OFF
build-bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DVAREK_UNITY_BUILD=$(UNITY) -DCMAKE_BUILD_TYPE=$(BENCH_TYPE) -DVAREK_BUILD_TESTS=$(BENCH_TESTS) -DVAREK_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)

bench-smoke: build-bench
	VAREK_BENCH_SMOKE=1 BENCH_FLAGS=--benchmark_min_time=0.001 ./scripts/run-benchmarks $(BENCH_DIR) 1

clean:
	rm -rf build
