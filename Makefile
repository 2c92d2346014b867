# Thin wrapper: dependencies, configure, build, test, demo, bench, install, package.
# Each step prints a line and keeps its whole output in $(BUILD)/logs/; a step
# that fails prints all of it. VERBOSE=1 shows every step's output as it comes.
# The build trees are CMake presets (CMakePresets.json): release in build/,
# asan, tsan, fuzz and tool beside it.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# $(call step,NAME,COMMAND[,SUMMARY]): COMMAND through scripts/quiet_step.sh (on success
# also its output from the first line matching SUMMARY), or as it is with VERBOSE=1.
ifeq ($(VERBOSE),1)
step = $(2)
else
step = bash scripts/quiet_step.sh $(1) $(BUILD)/logs/$(1).log $(if $(3),--summary '$(3)') $(2)
endif

# $(call configure,OPTIONS): the release preset into $(BUILD).
configure = $(call step,configure,cmake --preset release -B $(BUILD) $(1))

.PHONY: all deps configure build test demo bench install package clean

all: build

deps:
	@bash scripts/install-deps.sh build

configure: deps
	@$(call configure)

build: configure
	@$(call step,build,cmake --build $(BUILD) -j $(JOBS))

# The demo needs neither the test frameworks nor the engines: its build leaves the tests out.
demo:
	@bash scripts/install-deps.sh demo
	@$(call configure,-DBUILD_TESTING=OFF)
	@$(call step,build,cmake --build $(BUILD) -j $(JOBS))
	@bash scripts/demo.sh $(BUILD)

test:
	@bash scripts/install-deps.sh test
	@$(call configure,-DBUILD_TESTING=ON)
	@$(call step,build,cmake --build $(BUILD) -j $(JOBS))
	@$(call step,test,ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS),tests passed)

bench:
	@bash scripts/install-deps.sh test bench
	@$(call configure,-DBUILD_TESTING=ON -DGLYPHMINT_BENCH=ON)
	@$(call step,build,cmake --build $(BUILD) -j $(JOBS))
	@bash bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-tool demo-out
