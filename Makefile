# The two commands a fresh machine needs: `make run` and `make test`.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: run test build bootstrap core-tests asan-tests ui-tests e2e-tests bench fuzz format clean install uninstall package

run: build
	./$(BUILD_DIR)/host/quorvane

test: build
	scripts/run-tests

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

# Installs the built programs and their desktop files: `make install
# PREFIX=/usr/local DESTDIR=/tmp/stage` (the build itself: `make build` first,
# as yourself; install may then run as root).
PREFIX ?= /usr/local
install:
	@test -f $(BUILD_DIR)/CMakeCache.txt || { echo "install: nothing built in $(BUILD_DIR); run make build first" >&2; exit 1; }
	cmake --build $(BUILD_DIR) --target quorvane quorvane-cli quorvane_install_files
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Removes what the last `make install` put in place (give the same DESTDIR;
# the list of installed files leaves it out).
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "uninstall: no $(BUILD_DIR)/install_manifest.txt" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD_DIR)/install_manifest.txt | xargs -d '\n' rm -f --

# The Debian package, in $(BUILD_DIR)/packages/.
package: build
	cmake --build $(BUILD_DIR) --target package

bench: build
	scripts/run-bench

# Every fuzz target for FUZZ_SECONDS (default 600) each, then a table of
# what each did and found (scripts/fuzz).
fuzz: bootstrap
	scripts/fuzz

format:
	find core host cli tests bench fuzz -name '*.[ch]pp' | xargs clang-format -i
	cd frontend && npx eslint --fix .

clean:
	rm -rf build frontend/dist
