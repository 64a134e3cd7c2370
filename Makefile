# setup32 — the two commands that matter:
#   make test   installs what is missing, builds everything, runs all tests
#               (plain and under AddressSanitizer + UndefinedBehaviorSanitizer)
#   make demo   makes a real setup from demo/ and runs it

BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN32_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
JOBS       ?= $(shell nproc)

# Debian packages the build and the tests need (the LHA tools are the
# independent cross-checks of our codecs; MinGW-w64 builds the Windows
# product, its stub with the runtime of the -win32 compilers; Wine on Xvfb
# runs it, osslsigncode and openssl sign it, python3-pefile reads its
# resources back; CLI11 reads quarry's command line; debootstrap makes the
# older Debian a Linux setup is tried in; lintian checks the package;
# libzstd and liblzma are the payload's codecs (the -dev packages for
# SETUP32_CODECS_FROM_SOURCE=OFF; their versions pick the sources), the zstd
# and xz tools their independent cross-checks).
DEPS := cmake ninja-build g++ make python3 googletest libgtest-dev libbenchmark-dev libcli11-dev \
        lhasa jlha-utils libarchive-tools p7zip-full time \
        libzstd-dev liblzma-dev zstd xz-utils \
        g++-mingw-w64-i686 g++-mingw-w64-x86-64 g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 \
        zlib1g-dev libz-mingw-w64-dev \
        wine wine64 xvfb xauth osslsigncode openssl python3-pefile \
        help2man dpkg-dev file man-db debootstrap lintian
BENCH_DEPS := hyperfine makeself nsis strace
FUZZ_DEPS := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: bench-peers all install install-parts package test-install deps bench-deps fuzz-deps fuzz robustness build build-asan build-win32 build-win64 test test-plain test-asan test-win32 test-win64 demo demo-windows bench bench-setup bench-seal bench-nsis bench-progress bench-stub-size clean

all: build

# The shipped i686 build runs under Debian's 32-bit Wine loader, which comes
# from the i386 architecture (added to dpkg when missing) on an amd64 host.
WINE32_DEPS := $(if $(filter amd64,$(shell dpkg --print-architecture 2>/dev/null)),wine32:i386)

deps:
	@missing=""; for p in $(DEPS) $(WINE32_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  case "$$missing" in *:i386*) \
	    dpkg --print-foreign-architectures | grep -qx i386 || $(SUDO) dpkg --add-architecture i386 ;; \
	  esac; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

bench-deps: deps
	@missing=""; for p in $(BENCH_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	[ -z "$$missing" ] || (DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing)

fuzz-deps:
	@missing=""; for p in $(FUZZ_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	[ -z "$$missing" ] || (DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing)

# Builds the libFuzzer targets into build-fuzz/ (CMake with clang; the list
# of targets is FUZZ_TARGETS in CMakeLists.txt) and runs each for
# FUZZ_SECONDS (fuzz/run.sh; each run is added to fuzz/ledger.tsv).
# `make fuzz FUZZ_TARGET=payload` runs one. `make test` replays the seed
# corpora and past findings through the same entry points.
FUZZ_TARGET ?= all
fuzz: deps fuzz-deps
	./fuzz/run.sh $(FUZZ_TARGET) $(FUZZ_SECONDS)

# Remakes docs/robustness.md: the fault sweep of setup32 and the fuzz ledger.
robustness: build build-win64
	./fuzz/robustness.sh $(BUILD) $(WIN64_BUILD)

# libzstd's and liblzma's source packages, fetched by the first configure
# (cmake/payload_codecs.cmake) and shared by every build below.
CODEC_SOURCES ?= $(abspath $(BUILD))/debian-source
CODECS := -DSETUP32_CODEC_SOURCE_CACHE=$(CODEC_SOURCES)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CODECS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSETUP32_SANITIZE=ON -DSETUP32_BENCH=OFF $(CODECS)

# The Windows product: i686 (the shipped setup32.exe) and x86_64 (the same
# program), both run under Wine here. Their Wine tests make their setups
# with the Linux quarry.
$(WIN32_BUILD)/build.ninja:
	cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DSETUP32_TESTS=OFF -DSETUP32_BENCH=OFF $(CODECS) \
	  -DSETUP32_HOST_QUARRY=$(abspath $(BUILD))/bin/quarry

$(WIN64_BUILD)/build.ninja:
	cmake -S . -B $(WIN64_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSETUP32_TESTS=OFF -DSETUP32_BENCH=OFF $(CODECS) \
	  -DSETUP32_HOST_QUARRY=$(abspath $(BUILD))/bin/quarry

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-win32: deps $(WIN32_BUILD)/build.ninja
	cmake --build $(WIN32_BUILD) -j $(JOBS)

build-win64: deps $(WIN64_BUILD)/build.ninja
	cmake --build $(WIN64_BUILD) -j $(JOBS)

# Each Windows build: the imports of every program, its resources, the
# window test and the setups under Wine (one prefix per build, one run at a
# time in it). Where this kernel cannot run 32-bit programs the i686 build's
# Wine tests are skipped, and the last line says why.
test-win32: build build-win32
	@grep -q '^SETUP32_HOST_QUARRY:FILEPATH=.' $(WIN32_BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(WIN32_BUILD) -DSETUP32_HOST_QUARRY=$(abspath $(BUILD))/bin/quarry >/dev/null
	ctest --test-dir $(WIN32_BUILD) --output-on-failure -j $(JOBS)
	@tests/wine/run-under-wine.sh --check $(WIN32_BUILD)/bin/setup32.exe | sed 's/^SKIP: /test-win32: the Wine tests were skipped: /'

test-win64: build build-win64
	ctest --test-dir $(WIN64_BUILD) --output-on-failure -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-plain test-asan test-win32 test-win64 test-install

# The demo needs only the tool, the bootstrapper and the demo engine.
DEMO_TARGETS ?= quarry setup32 demo_engine stock_engine
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	./demo/run.sh $(BUILD)
	@if [ -x /usr/lib/wine/wine64 ] && command -v x86_64-w64-mingw32-g++ >/dev/null; then \
	  $(MAKE) --no-print-directory demo-windows; \
	else echo "demo: no Wine or MinGW here, the Windows demo is left out (make deps installs them)"; fi

# The Windows demo: the same setup made from the x86_64 stub and run under Wine.
demo-windows: $(BUILD)/build.ninja $(WIN64_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quarry
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target setup32 demo_engine wine_driver
	./demo/run-windows.sh $(BUILD) $(WIN64_BUILD)

bench: bench-deps build
	./bench/compare.sh
	./bench/pack_tree.sh
	./bench/pack_memory.sh store lh5
	./bench/member_memory.sh $(BUILD)/bin
	$(MAKE) --no-print-directory bench-stub-size
	$(MAKE) --no-print-directory bench-peers

# Stock setups (Linux, win32, win64) against makeself, the 7-Zip SFX and NSIS
# on three payloads: sizes, install times on Linux and under Wine, system
# calls a file. bench/setup_peers.sh --quick for a short run.
bench-peers: bench-deps $(BUILD)/build.ninja $(WIN32_BUILD)/build.ninja $(WIN64_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quarry setup32 stock_engine
	cmake --build $(WIN32_BUILD) -j $(JOBS) --target setup32 stock_engine
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target setup32 stock_engine
	BUILD=$(abspath $(BUILD)) WIN32_BUILD=$(abspath $(WIN32_BUILD)) WIN64_BUILD=$(abspath $(WIN64_BUILD)) \
	  ./bench/setup_peers.sh

# The size of each stub (Linux, i686, x86_64) beside NSIS's installer stubs.
bench-stub-size: bench-deps $(BUILD)/build.ninja $(WIN32_BUILD)/build.ninja $(WIN64_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target setup32
	cmake --build $(WIN32_BUILD) -j $(JOBS) --target setup32
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target setup32
	./bench/stub_size.sh $(BUILD) $(WIN32_BUILD) $(WIN64_BUILD)

# setup32 against makeself: time to the engine's start, whole run, peak memory.
bench-setup: bench-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quarry setup32 bench_stamp_engine
	./bench/setup_vs_makeself.sh $(BUILD)

# Both Windows builds against NSIS's x86 and amd64 stubs, silent and with
# their window, under the same Wine (time to the engine's start, whole run,
# overhead in bytes); bench-progress: a 420 MB setup with its window showing
# against hidden.
bench-nsis: bench-deps $(BUILD)/build.ninja $(WIN32_BUILD)/build.ninja $(WIN64_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quarry
	cmake --build $(WIN32_BUILD) -j $(JOBS) --target setup32 bench_stamp_engine
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target setup32 bench_stamp_engine wine_driver
	./bench/setup_vs_nsis.sh

bench-progress: $(BUILD)/build.ninja $(WIN64_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quarry
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target setup32 bench_stamp_engine wine_driver
	./bench/setup_vs_nsis.sh --progress 3

# The seal's cost at start: a 200 MiB payload, sealed against unsealed.
bench-seal: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quarry setup32 bench_stamp_engine
	./bench/seal_cost.sh $(BUILD)

# --- install, package, the installed tree's test -------------------------------
# make install PREFIX=... DESTDIR=...: bin/quarry, lib/setup32/ (the Linux
# stub and stock engine, stripped; the Windows stubs and engines from the
# MinGW builds), share/man/man1/. make package: the same as a .deb (CPack)
# in $(BUILD)/package/.
PREFIX  ?= /usr/local
DESTDIR ?=
INSTALL_TARGETS := quarry setup32 stock_engine man
WIN_INSTALL_TARGETS := setup32 stock_engine

install-parts: deps $(BUILD)/build.ninja $(WIN32_BUILD)/build.ninja $(WIN64_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	cmake --build $(WIN32_BUILD) -j $(JOBS) --target $(WIN_INSTALL_TARGETS)
	cmake --build $(WIN64_BUILD) -j $(JOBS) --target $(WIN_INSTALL_TARGETS)
	cmake -S . -B $(BUILD) -DSETUP32_WIN32_BIN=$(abspath $(WIN32_BUILD))/bin \
	  -DSETUP32_WIN64_BIN=$(abspath $(WIN64_BUILD))/bin >/dev/null

install: install-parts
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: install-parts
	rm -rf $(BUILD)/package
	cd $(BUILD) && cpack -G DEB

# Installs into a DESTDIR inside the build, makes the package, and uses both
# as an author would (tests/install/installed_tree.sh).
INSTALL_TEST := $(abspath $(BUILD))/install-test
test-install: package
	rm -rf $(INSTALL_TEST)
	$(MAKE) --no-print-directory install PREFIX=/usr DESTDIR=$(INSTALL_TEST)/root
	./tests/install/installed_tree.sh $(INSTALL_TEST)/root/usr $(INSTALL_TEST)/work $(abspath $(BUILD))/package/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN32_BUILD) $(WIN64_BUILD)
