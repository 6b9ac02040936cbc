# Front door: `make test` builds everything and runs every test;
# `make demo` builds what it needs and runs the sample installation;
# `make package` builds the Debian package;
# `make bench` measures the processor against cp (bench/mail.sh).
.PHONY: all build test sanitize demo package bench clean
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
# The Debian package, in build/default/package/.
package: build
	cmake --build --preset default --target package
bench:
	bash tools/install-deps.sh strace
	cmake --preset default
	cmake --build --preset default
	bash bench/mail.sh build/default/bin
clean:
	rm -rf build
