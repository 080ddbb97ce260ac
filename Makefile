# Two entry points: `make run` builds and starts the program, `make test` builds and passes every test.
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test bench setup release asan build-release build-asan build-tsan clean

setup:
	@scripts/setup

build/release/build.ninja:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release

build/asan/build.ninja:
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DORVINTALE_SANITIZE=ON

# ThreadSanitizer: only the core, base and app tests, and of them only the threaded ones run
# (the RDP workers, the audio ring, the channel, the library's threads and the state writer).
build/tsan/build.ninja:
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DORVINTALE_TSAN=ON

build-release: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS)

build-asan: setup build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)

build-tsan: setup build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS) --target core_tests base_tests app_tests

run: build-release
	./build/release/orvintale $(ARGS)

test: build-release build-asan build-tsan
	cd build/release && ctest --output-on-failure -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) -LE conformance
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -R '^(Rdp(Unit|Workers)|AudioRingThreads|AudioSdl|Channel\.|Library(Fixture|Open)\.|CaptureWorker\.|ScanLibrary\.|EmuHandle|StateWriter\.|PictureRequest\.)'

# The RDP pixel-path microbenchmark (Mpix/s by mode and threads).
bench: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target rdp_pipeline_bench
	./build/release/core/rdp_pipeline_bench

clean:
	rm -rf build
