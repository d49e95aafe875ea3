# Quillforge - the two commands that matter: `make demo` and `make test`.
# Both first install the Debian packages they lack (as root), or name them.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
DEPS = scripts/deps.sh

.PHONY: all build demo test test-native test-asan bench deps clean

all: build

deps:
	@$(DEPS) core

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

demo: build
	@mkdir -p build/demo
	@cd build/demo && ../clients_demo clients

test: test-native test-asan

test-native: build
	@ctest --preset default -j $(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

bench: deps
	@$(DEPS) bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
