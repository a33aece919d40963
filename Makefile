# Build and run contract: `make run`, `make test`, `make build` (binary at build/corvanta).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ccache keys objects on paths relative to the checkout, so clones and worktrees share them.
export CCACHE_BASEDIR ?= $(CURDIR)

.PHONY: deps configure web build run test clean bench

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

# The browser client the server serves from web/dist.
web: deps
	@node web/build.mjs

build: configure web
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@mkdir -p data cache
	./$(BUILD_DIR)/corvanta

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

bench: build
	@bash scripts/install-deps.sh bench
	@bash bench/run-all.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) web/dist
