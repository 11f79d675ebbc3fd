# Thin wrapper around CMake. Every target first installs what is missing.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifneq ($(CI),)
CMAKE_FLAGS += -DZARN_WERROR=ON
endif

.PHONY: all bootstrap build test run package asan tsan bench fuzz clean

all: build

bootstrap:
	@./scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/zarn-player

# The Debian packages (libzarn1, libzarn-dev, zrn, zarn-player) from a build
# for /usr of its own, into build-package/: -O2 -g as Debian builds, the
# symbols stripped into nothing by CPack.
package: bootstrap
	cmake -S . -B build-package $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=OFF
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

# Sanitizer builds run the same tests in their own build folders.
asan:
	$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DZARN_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug"

tsan:
	$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS="$(CMAKE_FLAGS) -DZARN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug"

# Each fuzz target for FUZZ_SECONDS under libFuzzer (clang, with the address
# and undefined-behaviour sanitizers), from the seed corpus and the past
# crash inputs; new findings are left in build-fuzz/findings/<target>.
FUZZ_SECONDS ?= 60
fuzz:
	@./scripts/bootstrap fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DZARN_FUZZ=ON -DZARN_SANITIZE=address \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build build-fuzz -j $(JOBS) --target fuzz_movie fuzz_ogg fuzz_webm fuzz_y4m fuzz_wav fuzz_corpus
	for t in movie ogg webm y4m wav; do \
	  mkdir -p build-fuzz/findings/$$t build-fuzz/work/$$t && \
	  ./build-fuzz/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=1024 -max_len=65536 \
	    -artifact_prefix=build-fuzz/findings/$$t/ build-fuzz/work/$$t build-fuzz/tests/fuzz/corpus/$$t \
	    tests/fuzz/regressions/$$t || exit 1; \
	done

bench: build
	./scripts/run-benchmarks $(BUILD_DIR)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package
