# Thin wrapper: dependencies, configure, build, test, demo, bench.
# Each step prints a line and keeps its whole output in $(BUILD)/logs/; a step
# that fails prints all of it. VERBOSE=1 shows every step's output as it comes.
BUILD ?= build
JOBS ?= $(shell nproc)

# $(call step,NAME,COMMAND[,SUMMARY]): COMMAND through scripts/quiet_step.sh (on success
# also its output from the first line matching SUMMARY), or as it is with VERBOSE=1.
ifeq ($(VERBOSE),1)
step = $(2)
else
step = bash scripts/quiet_step.sh $(1) $(BUILD)/logs/$(1).log $(if $(3),--summary '$(3)') $(2)
endif

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@$(call step,configure,cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo)

build: configure
	@$(call step,build,cmake --build $(BUILD) -j $(JOBS))

test: build
	@$(call step,test,ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS),tests passed)

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan demo-out
