# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

WINDOWS_BUILD ?= build-windows

.PHONY: all deps build test demo package clean windows windows-configure test-windows

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

test: build
	bash scripts/test.sh $(BUILD)

# The demo needs only the launcher and the test realm, not the test programs.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target korval-launcher devrealm
	bash scripts/demo.sh $(BUILD)

# The Debian package: $(BUILD)/korval-launcher_<version>_amd64.deb
package: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target package

# The Windows build, cross-compiled with MinGW-w64 against libraries that scripts/windows-deps.sh
# builds from Debian's sources (about half an hour the first time, cached afterwards).
windows-configure:
	@prefix=$$(bash scripts/windows-deps.sh) && \
	  cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DKORVAL_WINDOWS_DEPS=$$prefix -DCMAKE_CROSSCOMPILING_EMULATOR=wine $(CMAKE_FLAGS)

windows: windows-configure
	cmake --build $(WINDOWS_BUILD) --target korval-launcher

# The Windows suites under Wine: those that build for Windows so far.
WINDOWS_SUITES ?= base|config|window|privileged|crash|updates|account|sync|client|content
test-windows: windows-configure
	cmake --build $(WINDOWS_BUILD) --target korval-launcher wow-standin $(addsuffix _tests,$(subst |, ,$(WINDOWS_SUITES)))
	bash scripts/test-windows.sh $(WINDOWS_BUILD) -L '^($(WINDOWS_SUITES))$$'


clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
