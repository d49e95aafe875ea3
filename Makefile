# Quillforge - the two commands that matter: `make demo` and `make test`.
# Both first install the Debian packages they lack (as root), or name them.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
DEPS = scripts/deps.sh

.PHONY: all build demo test test-native test-asan bench fuzz deps clean
FUZZ_SECONDS ?= 60

all: build

deps:
	@$(DEPS) core bitmap bench fuzz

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

# Each fuzzer runs FUZZ_SECONDS over a copy of its seed corpus (fuzz/corpus/NAME/).
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/*_fuzzer; do \
	  [ -x "$$f" ] || continue; n=$$(basename $$f); mkdir -p build/fuzz/corpus-$$n; \
	  [ -d fuzz/corpus/$$n ] && cp -r fuzz/corpus/$$n/. build/fuzz/corpus-$$n/; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 build/fuzz/corpus-$$n || exit 1; \
	done

clean:
	rm -rf build
