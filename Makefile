# Quillforge - the two commands that matter: `make demo` and `make test`.
# Both first install the Debian packages they lack (as root), or name them.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
DEPS = scripts/deps.sh

.PHONY: all build demo test test-native test-asan test-fuzz bench fuzz deps clean
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 10

all: build

deps:
	@$(DEPS) core bitmap bench fuzz

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

demo: build
	@mkdir -p build/demo
	@cd build/demo && ../clients_demo clients

test: test-native test-asan test-fuzz

# Every fuzzer for a short run over its seed corpus.
test-fuzz:
	@$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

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
	  [ -f "$$f" ] && [ -x "$$f" ] || continue; n=$$(basename $$f); mkdir -p build/fuzz/corpus-$$n; \
	  [ -d fuzz/corpus/$$n ] && cp -r fuzz/corpus/$$n/. build/fuzz/corpus-$$n/; \
	  log=build/fuzz/$$n.log; \
	  if "$$f" -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus-$$n >$$log 2>&1; then \
	    echo "$$n: $$(grep -o 'Done [0-9]* runs' $$log | tail -1) in $(FUZZ_SECONDS) s, no crash"; \
	  else tail -n 60 $$log; echo "$$n found a crash: see $$log"; exit 1; fi; \
	done

clean:
	rm -rf build
