# Quick start: `make run` starts the console server; `make test` runs every test.
JOBS ?= $(shell nproc)
# Many tests spend their time waiting on sockets, timers and child programs: twice as many at once
# as there are cores keeps the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
BUILD_RELEASE := build/release
BUILD_ASAN := build/asan

.PHONY: deps run build test build-asan fault-sweep bench clean

deps:
	@./tools/install_deps.sh

$(BUILD_RELEASE)/build.ninja:
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_TESTS=OFF

# Every target of the release build, the benchmarks among them.
build: deps $(BUILD_RELEASE)/build.ninja
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

# Only the program it runs (which carries the tray program), so a fresh clone serves in minutes.
run: deps $(BUILD_RELEASE)/build.ninja
	cmake --build $(BUILD_RELEASE) -j $(JOBS) --target orvi-access
	./$(BUILD_RELEASE)/orvi-access serve agent.sqlite

$(BUILD_ASAN)/build.ninja:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVI_SANITIZE=ON

build-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

test: build-asan
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(TEST_JOBS)

# The write-fault sweeps at every write point, each shared out among processes that run side by
# side; the default suite visits a sample of the points.
# FAULT_SWEEP_FILTER picks some of the sweep tests (a gtest filter). The sweep's processes do
# nothing but compute, so one a core (FAULT_SWEEP_JOBS) keeps the cores busy without twice the
# memory.
FAULT_SWEEP_FILTER ?= *WriteFault*:*WhicheverWriteFails*:DamagedLiveFile.*:DamagedLiveFileCollection.*
FAULT_SWEEP_JOBS ?= $(JOBS)
fault-sweep: build-asan
	cd $(BUILD_ASAN) && python3 $(CURDIR)/tools/fault_sweep.py ./orvi_tests --jobs $(FAULT_SWEEP_JOBS) \
	  --filter '$(FAULT_SWEEP_FILTER)' --logs fault_sweep_logs

bench: build
	@for b in $(BUILD_RELEASE)/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
