# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

WINDOWS_BUILD ?= build-windows

.PHONY: all deps build test test-linux demo package clean windows windows-configure windows-tests test-windows package-windows demo-windows

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

# Every test, the Windows suites under Wine among them, in one CTest run.
test: build windows-tests
	bash scripts/test.sh $(BUILD) $(WINDOWS_BUILD)

# The Linux build's tests alone: the quick loop while working on shared code.
test-linux: build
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
	    -DKORVAL_WINDOWS_DEPS=$$prefix -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
	    -DKORVAL_HOST_BUILD=$(abspath $(BUILD)) $(CMAKE_FLAGS)

windows: windows-configure
	cmake --build $(WINDOWS_BUILD) --target korval-launcher

# The Windows launcher under Wine against the demo realm (the Linux build's test realm), its
# page in the browser.
demo-windows: deps $(BUILD)/build.ninja windows
	cmake --build $(BUILD) --target devrealm
	KORVAL_DEMO_WINDOWS=$(WINDOWS_BUILD) bash scripts/demo.sh $(BUILD) -browser

# The player's download: $(WINDOWS_BUILD)/korval-launcher_<version>_windows-x64.zip, the stripped
# executable and the licence texts of what it carries.
package-windows: windows-configure
	cmake --build $(WINDOWS_BUILD) --target package-zip

# The Windows test programs (every suite with meaning on Windows; the zip's check needs none).
# The tests that need the test realm start the Linux build's.
windows-tests: windows-configure $(BUILD)/build.ninja
	cmake --build $(BUILD) --target devrealm
	cmake --build $(WINDOWS_BUILD)

# The Windows suites alone, under Wine.
test-windows: windows-tests
	bash scripts/test-windows.sh $(WINDOWS_BUILD)


clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
