# The commands of the README: `make run`, `make test` and `make deb`.
# Each installs missing Debian packages first.
BUILD ?= build

.PHONY: deps configure build run test deb clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD)

run: build
	$(BUILD)/zemrak

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure

# The Debian package, built from a copy of the tree, into dist/.
deb: deps
	scripts/build-deb dist

clean:
	rm -rf $(BUILD)
