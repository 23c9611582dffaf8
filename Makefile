# make run    install what is missing, build, start varek
# make test   install what is missing, build, run every test (CTest)
# make bench  build and run the benchmarks

JOBS        ?= $(shell nproc)
TEST_DIR    ?= build/debug
RUN_DIR     ?= build/release
BENCH_DIR   ?= build/bench
CMAKE_FLAGS ?=

.PHONY: run test bench setup build-test build-run clean

setup:
	@./scripts/setup

build-run: setup
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAREK_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RUN_DIR) --target varek -j $(JOBS)

run: build-run
	./$(RUN_DIR)/varek

build-test: setup
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAREK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAREK_BUILD_TESTS=OFF -DVAREK_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./scripts/run-benchmarks $(BENCH_DIR)

clean:
	rm -rf build
