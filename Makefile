# The two everyday commands are `make run` and `make test`; both install what is
# missing on a Debian machine first, then build.
#
# make run          only what building and playing need, then the game alone
# make test         the style check of make format-check, the folder order of make
#                   include-check, make tidy, the suite on the normal build, again under
#                   AddressSanitizer with UndefinedBehaviorSanitizer and under
#                   ThreadSanitizer (each in its own build folder, stopping at the
#                   first report), then every fuzzer briefly over its seed corpus and
#                   regression cases
# make install      the game, its manual page, its documentation, desktop entry,
#                   icons and software-centre description under PREFIX (and
#                   DESTDIR); make uninstall removes exactly those files and
#                   builds nothing
# make deb          the Debian package xbrikko_VERSION_ARCH.deb, into DEB_DIR
# make screenshots  the pictures of the real game in docs/ (SCREENSHOTS_DIR)
# make icon         the icon's PNG, drawn from its SVG
# make format       puts every C++ source into the style of .clang-format
# make format-check fails, naming the places, where a source is not in that style
# make include-check fails, naming the line, where a folder includes one above it
#                   (the order is in scripts/check-includes.sh)
# make tidy         clang-tidy with the checks of .clang-tidy over every source, on
#                   the normal build's compile commands; fails on any finding
# make fuzz         every fuzzer for FUZZ_SECONDS each
# make bench        the performance table (docs/performance.md), beside the
#                   terminal games Debian ships, which scripts/setup.sh bench installs,
#                   and the key click's latency through private sound servers
BUILD_DIR ?= build
# make install and make deb build the game in a folder of their own, hardened as a
# Debian package is, and with each player's own table of scores.
RELEASE_DIR ?= build-release
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# Seconds each fuzzer runs in `make fuzz`, and in `make test`.
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 15
# The soak game's length in seconds on the normal build, and on the sanitizer builds.
SOAK_SECONDS ?= 120
SANITIZED_SOAK_SECONDS ?= 30
PREFIX ?= /usr/local
DESTDIR ?=
DEB_DIR ?= $(RELEASE_DIR)
SCREENSHOTS_DIR ?= docs

FUZZ_TARGETS = key_decoder score_file tune screen_write

# A sanitizer report ends the process that made it with a failure; leaks count as
# reports. The fuzzers run with these settings and save the input that made it.
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Runs the suite of the sanitizer build folder $(1) with the same settings, so the
# test that saw a report fails. Every report also goes to a file in
# $(1)/sanitizer-reports: one from the game, which the tests run on a
# pseudo-terminal, would otherwise show only on that terminal. Any report there
# fails the run and is printed.
define run-sanitized
	@rm -rf $(1)/sanitizer-reports && mkdir -p $(1)/sanitizer-reports
	@cd $(1) && reports=$(abspath $(1))/sanitizer-reports && \
		ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=$$reports/asan \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$$reports/ubsan \
		TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$$reports/tsan \
		XBRIKKO_SOAK_SECONDS=$(SANITIZED_SOAK_SECONDS) ctest --output-on-failure -j $(JOBS); \
		status=$$?; \
		if [ -n "$$(ls $$reports)" ]; then cat $$reports/*; echo "sanitizer reports: $$reports"; exit 1; fi; \
		exit $$status
endef

# The steps of `make test` run one after another even under make -j.
.NOTPARALLEL:
MAKEFLAGS += --no-print-directory
.PHONY: setup build game run format format-check include-check tidy test test-normal test-asan \
	test-tsan fuzz-build fuzz-check fuzz bench release install uninstall deb screenshots icon clean

# Every C++ source of the game, its tests, tools, fuzzers and benchmarks, and the
# one formatter version that checks them: another version lays out some lines otherwise.
FORMAT_SOURCES = $(shell find src tests tools fuzz bench -name '*.cpp' -o -name '*.h')
CLANG_FORMAT ?= clang-format-14

setup:
	@scripts/setup.sh test

# Everything, the tests included.
build: setup
	@cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The game alone, with only what building it needs. A build folder that is set up
# already (by make test, say) is used as it is.
game:
	@scripts/setup.sh run
	@test -f $(BUILD_DIR)/CMakeCache.txt || cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target xbrikko

run: game
	@$(BUILD_DIR)/xbrikko $(ARGS)

# The game as it is installed and packaged; dpkg-buildflags gives the hardening.
release:
	@scripts/setup.sh package
	@cmake -S . -B $(RELEASE_DIR) -DBUILD_TESTING=OFF -DXBRIKKO_HARDENED=ON -DXBRIKKO_PLAYER_SCORES=ON \
		$(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target xbrikko

install: release
	@DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# What make install puts under PREFIX, so that make uninstall needs no build; the
# install test checks that the two agree.
INSTALLED_FILES = games/xbrikko share/man/man6/xbrikko.6 \
	$(addprefix share/doc/xbrikko/,README.md NEWS.md LICENSE docs/title.svg docs/game.svg docs/scores.svg) \
	share/applications/xbrikko.desktop share/icons/hicolor/scalable/apps/xbrikko.svg \
	share/icons/hicolor/48x48/apps/xbrikko.png share/metainfo/io.github.xbrikko.xbrikko.metainfo.xml
INSTALLED_FOLDERS = share/doc/xbrikko/docs share/doc/xbrikko

uninstall:
	@for file in $(INSTALLED_FILES); do rm -fv "$(DESTDIR)$(PREFIX)/$$file"; done
	@for folder in $(INSTALLED_FOLDERS); do rmdir "$(DESTDIR)$(PREFIX)/$$folder" 2>/dev/null || true; done

deb: release
	@scripts/build-deb.sh $(RELEASE_DIR) $(DEB_DIR)

# The game's clock is stopped at one moment (and the game always deals its pieces
# in the same order), so each run draws the same pictures.
screenshots: setup
	@cmake -S . -B $(BUILD_DIR) -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target xbrikko_screenshots
	@TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f '2026-12-18 21:19:00' \
		$(BUILD_DIR)/tools/xbrikko_screenshots $(SCREENSHOTS_DIR)

# The icon is drawn as an SVG; its 48x48 PNG, for desktops that want one, is
# made from it and kept beside it.
icon: setup
	@rsvg-convert -w 48 -h 48 packaging/xbrikko.svg -o packaging/xbrikko.png

format: setup
	@$(CLANG_FORMAT) -i $(FORMAT_SOURCES)

format-check: setup
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_SOURCES)

include-check:
	@scripts/check-includes.sh

tidy: build
	@scripts/tidy.sh $(BUILD_DIR) $(JOBS)

test: format-check include-check tidy test-normal test-asan test-tsan fuzz-check

test-normal: build
	@cd $(BUILD_DIR) && XBRIKKO_SOAK_SECONDS=$(SOAK_SECONDS) ctest --output-on-failure -j $(JOBS)

test-asan: setup
	@cmake -S . -B $(ASAN_DIR) -DXBRIKKO_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	$(call run-sanitized,$(ASAN_DIR))

test-tsan: setup
	@cmake -S . -B $(TSAN_DIR) -DXBRIKKO_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	$(call run-sanitized,$(TSAN_DIR))

# The fuzzers are built with clang and libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
fuzz-build: setup
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DXBRIKKO_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

fuzz-check: fuzz-build
	@$(SANITIZER_ENV) fuzz/run $(FUZZ_DIR) $(FUZZ_CHECK_SECONDS) $(FUZZ_TARGETS)

fuzz: fuzz-build
	@$(SANITIZER_ENV) fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@scripts/setup.sh bench
	@bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-*
