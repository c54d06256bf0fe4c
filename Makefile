# The README's commands. Each one does all of its own set-up on a fresh machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Compiler cache hits across checkouts in other folders (CI builds a fresh clone on this machine).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap configure build run test bench package clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-demo $(BUILD_DIR)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@scripts/run-bench $(BUILD_DIR)

# The Debian packages halvane, halvane-host and halvane-sim, in $(BUILD_DIR)/packages/.
package: build
	@rm -rf $(BUILD_DIR)/packages
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null
	@ls $(BUILD_DIR)/packages/*.deb

clean:
	rm -rf $(BUILD_DIR)
