# Front door: `make test` builds everything and runs every test;
# `make demo` builds what it needs and runs the sample installation.
.PHONY: all build test sanitize demo clean
all: build
build:
	bash tools/install-deps.sh
	cmake --preset default
	cmake --build --preset default
test:
	bash tools/install-deps.sh
	cmake --workflow --preset default
sanitize:
	cmake --workflow --preset sanitize
demo: build
	bash tools/demo.sh build/default/bin
clean:
	rm -rf build
