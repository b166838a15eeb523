# The two commands a fresh machine needs: `make run` and `make test`.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: run test build bootstrap core-tests asan-tests ui-tests e2e-tests bench format clean

run: build
	./$(BUILD_DIR)/host/quorvane

test: build
	scripts/run-tests

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

bench: build
	scripts/run-bench

format:
	find core host cli tests bench -name '*.[ch]pp' | xargs clang-format -i

clean:
	rm -rf build frontend/dist
