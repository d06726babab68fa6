# The user's entry points; thin wrappers over CMake and CTest.
#   make test   install what is missing, Debug build with ASan+UBSan, run every test
#   make run    build and start the local stack (Ctrl-C stops it)
#   make bench  Release build and the benchmarks
#   make fuzz   clang build of the fuzzers, each run for FUZZ_SECONDS
#   make fuzz-replay  the same build, every seed corpus run once (as CI does)
BUILD       ?= build
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 30

.PHONY: all deps configure build test run bench fuzz fuzz-build fuzz-replay clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOV_SANITIZE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

run: build
	scripts/run-local $(BUILD)

bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOV_BENCH=ON -DKOV_TESTS=ON
	cmake --build build-release -j $(JOBS)
	scripts/run-bench build-release

fuzz-build: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_FUZZ=ON -DKOV_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

fuzz-replay: fuzz-build
	@start=$$(date +%s); scripts/run-fuzz --replay build-fuzz; status=$$?; \
	  echo "fuzz-replay: seed corpora replayed in $$(( $$(date +%s) - start )) s"; exit $$status

clean:
	rm -rf $(BUILD) build-release build-fuzz
