# Quillforge - the two commands that matter: `make demo` and `make test`.
# Both first install the Debian packages they lack (as root), or name them.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory
DEPS = scripts/deps.sh

.PHONY: all build demo test test-native test-asan test-fuzz test-windows test-package package windows \
	windows-build windows-if-present bench fuzz golden deps clean web test-web
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 10

# The Windows DLLs (build/win32/Quillforge.dll, build/win64/Quillforge.dll) are built
# whenever mingw-w64 is installed and tested under Wine whenever Wine is installed too.
WIN_PRESETS = win32 win64
HAVE_MINGW = command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 && \
	command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1
HAVE_WINE = command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1

all: build windows-if-present

# The 68k cross compiler and emulator for the handheld tests: installed when run as root,
# else those tests skip and name the packages.
deps:
	@$(DEPS) core bitmap bench fuzz tools python package
	@if [ "$$(id -u)" -eq 0 ]; then $(DEPS) handheld; fi

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# The demo: examples/clients.jsonl (a dozen clients with a photo each) into a .pdb file and
# its developer C source, the header, a dump with the photos as PNG files, and the same
# file read through the Python binding.
# One date for both builds of the demo: the local time now, as the library writes it.
DEMO_EPOCH := $(shell python3 -c "import time; t = time.time(); print(int(t + time.localtime(t).tm_gmtoff))" 2>/dev/null)
demo: build
	@rm -rf build/demo && mkdir -p build/demo
	@echo "== quillforge build"
	@SOURCE_DATE_EPOCH=$(DEMO_EPOCH) build/quillforge build build/demo/clients.pdb --creator ABCD --type DATA \
	  --name Clients --source examples/clients.jsonl
	@echo; echo "== quillforge info"
	@build/quillforge info build/demo/clients.pdb
	@echo; echo "== quillforge dump"
	@build/quillforge dump build/demo/clients.pdb --images build/demo/photos \
	  --output build/demo/clients-dump.jsonl
	@head -n 3 build/demo/clients-dump.jsonl; echo "..."
	@SOURCE_DATE_EPOCH=$(DEMO_EPOCH) build/quillforge build build/demo/rebuilt.pdb --creator ABCD --type DATA \
	  --name Clients build/demo/clients-dump.jsonl >/dev/null
	@cmp build/demo/clients.pdb build/demo/rebuilt.pdb && echo "rebuilt.pdb, built from the dump, is clients.pdb byte for byte"
	@echo; echo "== examples/clients.py (the Python binding)"
	@python3 examples/clients.py build/demo/clients.pdb
	@echo; echo "The files are in build/demo/:"
	@echo "  clients.pdb         the database (install it with: build/quillforge install build/demo/clients.pdb --user NAME)"
	@echo "  clients.c           the developer C source for the handheld application"
	@echo "  clients-dump.jsonl  the dump, which build/quillforge build turns back into the same database"
	@echo "  rebuilt.pdb         that database, built from the dump"
	@echo "  photos/             the photos, decoded back from the database as PNG files"

test: test-native test-asan test-fuzz test-windows test-package test-web

# Every fuzzer for a short run over its seed corpus.
test-fuzz:
	@$(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

test-native: build
	@ctest --preset default -j $(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# Run as root on Debian, this first installs mingw-w64 and Wine (scripts/deps.sh windows),
# so CI always runs the Windows part; elsewhere the part is skipped, with a note, when
# either is missing. The native build comes first: the identity test compares with it.
# Under a loaded machine Wine now and then crashes a 32-bit test program at exit after
# every check has passed; a failed test is run once more before it counts (the native
# and sanitizer runs give no second chance).
test-windows: build
	@if [ "$$(id -u)" -eq 0 ]; then $(DEPS) windows; fi
	@if $(HAVE_MINGW) && $(HAVE_WINE); then \
	  $(MAKE) windows-build || exit 1; \
	  for p in $(WIN_PRESETS); do echo "== $$p under Wine"; \
	    ctest --preset $$p -j $(JOBS) --repeat until-pass:2 || exit 1; done; \
	else \
	  echo "Windows part skipped: mingw-w64 or Wine is missing (scripts/deps.sh windows installs them)"; \
	fi

# The packages, in build/packages/: the Debian package quillforge_VERSION_ARCH.deb (cpack,
# from the native build), the Python wheel quillforge-VERSION-py3-none-PLATFORM.whl that
# carries the library (stripped), and, with mingw-w64, Quillforge-VERSION-windows.zip
# with both DLLs (cmake/WindowsZip.cmake).
package: build
	@cd build && cpack -G DEB | grep -E "^CPack: - package: "
	@mkdir -p build/wheel-library build/packages && \
	  strip --strip-unneeded -o build/wheel-library/libquillforge.so.1 build/libquillforge.so.1 && \
	  wheel=$$(python3 bindings/python/quillforge_build.py wheel build/packages \
	    build/wheel-library/libquillforge.so.1) && echo "Python wheel: $$wheel"
	@if $(HAVE_MINGW); then \
	  $(MAKE) windows-build >/dev/null || exit 1; \
	  cmake -DSOURCE_DIR=$(CURDIR) -DOUT=$(CURDIR)/build/packages \
	    "-DTREES=$(CURDIR)/build/win32;$(CURDIR)/build/win64" -P cmake/WindowsZip.cmake || exit 1; \
	else \
	  echo "Windows zip skipped: mingw-w64 is missing (scripts/deps.sh windows installs it)"; \
	fi

# The packages checked (tests/install/PackageTest.cmake): the .deb's control fields and
# contents, installed with dpkg into a scratch root and used from there; the zip's
# contents, when mingw-w64 is installed.
test-package: package
	@if $(HAVE_MINGW); then windows=ON; else windows=OFF; fi; \
	cmake -DBUILD_DIR=$(CURDIR)/build -DSOURCE_DIR=$(CURDIR) -DOUT=$(CURDIR)/build/package-test \
	  -DWINDOWS=$$windows -P tests/install/PackageTest.cmake

# The WebAssembly module, the npm package quillforge and the page quillforge.html, in
# build/web/ (the wasm preset, Debian's emscripten; scripts/deps.sh web installs it, Node,
# npm and Chromium when run as root).
HAVE_WEB = command -v emcc >/dev/null 2>&1 && command -v node >/dev/null 2>&1
WEB_SKIP = Web part skipped: emscripten or nodejs is missing (scripts/deps.sh web installs emscripten nodejs npm chromium)
web:
	@if [ "$$(id -u)" -eq 0 ]; then $(DEPS) web; fi
	@if ! $(HAVE_WEB); then echo "web: emscripten or nodejs is missing (scripts/deps.sh web installs them)"; exit 1; fi
	@cmake --preset wasm >/dev/null
	@cmake --build --preset wasm -j $(JOBS)

# The package's tests under node --test: byte identity with the native build (built first),
# the text policies and errors, npm pack installed offline, and the page in headless
# Chromium through puppeteer-core (installed from package-lock.json; without it, or without
# chromium, the browser test skips and names the package).
test-web: build
	@if [ "$$(id -u)" -eq 0 ]; then $(DEPS) web; fi
	@if ! $(HAVE_WEB); then echo "$(WEB_SKIP)"; exit 0; fi; \
	$(MAKE) web || exit 1; \
	if [ ! -d bindings/js/node_modules/puppeteer-core ]; then \
	  (cd bindings/js && npm ci --no-audit --no-fund --ignore-scripts >/dev/null 2>&1) || \
	    echo "npm ci in bindings/js failed: the browser test skips (npm package puppeteer-core)"; \
	fi; \
	node --test bindings/js/test/*.test.mjs

windows: deps
	@$(DEPS) windows
	@$(MAKE) windows-build

windows-if-present:
	@if $(HAVE_MINGW); then $(MAKE) windows-build; fi

windows-build:
	@for p in $(WIN_PRESETS); do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p -j $(JOBS) || exit 1; \
	done

# After an intended change of the generated C source: rewrites the golden files under
# tests/fixtures/ from this build's output (QF_UPDATE_GOLDEN=1 makes the golden tests write
# instead of compare). Review `git diff tests/fixtures` before committing them.
golden: build
	@QF_UPDATE_GOLDEN=1 ctest --preset default -R GoldenFiles -V | grep -E "rewrote|tests passed|tests failed" || true
	@git status --short tests/fixtures

bench: deps
	@$(DEPS) bench tools
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Each fuzzer runs FUZZ_SECONDS over a copy of its seed corpus (build/fuzz/corpus/NAME/,
# made from tests/fixtures/ by the build; fuzz/CMakeLists.txt lists the seeds).
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/*_fuzzer; do \
	  [ -f "$$f" ] && [ -x "$$f" ] || continue; n=$$(basename $$f); mkdir -p build/fuzz/corpus-$$n; \
	  cp -r build/fuzz/corpus/$$n/. build/fuzz/corpus-$$n/ || exit 1; \
	  log=build/fuzz/$$n.log; \
	  if "$$f" -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus-$$n >$$log 2>&1; then \
	    echo "$$n: $$(grep -o 'Done [0-9]* runs' $$log | tail -1) in $(FUZZ_SECONDS) s, no crash"; \
	  else tail -n 60 $$log; echo "$$n found a crash: see $$log"; exit 1; fi; \
	done

clean:
	rm -rf build
