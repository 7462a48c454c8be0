# Qem: make run (the messenger), make test (the tests), make build, make bench,
# make fuzz (random fuzzing campaigns), make lint (the format check and clang-tidy; slow),
# make format (the house style applied to changed lines and clean files).
.PHONY: setup configure build test run bench fuzz lint format clean

JOBS ?= $(shell nproc)
# Tests at once. Most of them wait on timers and sockets rather than compute, so on a
# quiet machine TEST_JOBS=8 on two cores is much quicker; under load some of their
# waits run out, so the default stays one per core.
TEST_JOBS ?= $(JOBS)
ARGS ?=

setup:
	bash scripts/install-deps.sh

configure:
	cmake --preset default >/dev/null

build: configure
	cmake --build --preset default -j $(JOBS)

test: setup build
	bash scripts/check-format.sh
	bash scripts/run-fuzz.sh
	ctest --preset default -j $(TEST_JOBS) --timeout 600
	JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) bash scripts/run-sanitizers.sh

run: setup build
	./build/bin/qem $(ARGS)

# A Debian package, build/qem_<version>_<arch>.deb: install it with apt install ./build/qem_*.deb
.PHONY: package
package: setup build
	cd build && cpack

bench: setup build
	cmake --build --preset default --target benchmarks -j $(JOBS)
	bash scripts/run-bench.sh

fuzz: setup
	FUZZ_SECONDS=$${FUZZ_SECONDS:-300} bash scripts/run-fuzz.sh

lint: setup build
	bash scripts/check-format.sh
	JOBS=$(JOBS) bash scripts/run-lint.sh

format:
	bash scripts/check-format.sh --fix

clean:
	rm -rf build build-debug build-fuzz build-asan build-tsan
