# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build test demo package clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: build
	bash scripts/test.sh $(BUILD)

demo: build
	bash scripts/demo.sh $(BUILD)

# The Debian package: $(BUILD)/korval-launcher_<version>_amd64.deb
package: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
