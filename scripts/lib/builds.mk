# The two builds of scripts/test, run by `make -j<cores>` so that they share its job slots. Each
# has stretches that use one core (a precompiled header, a link, the batch that holds a changed
# file), which the other fills; and no more compilers run at once than there are cores. Run side by
# side with a full set of jobs each, the two builds took a fifth more processor time on two cores,
# and longer.
.PHONY: all sanitized package
all: sanitized package

sanitized:
	+cmake --build build/asan

# The package's build speaks only when it fails.
package:
	+./scripts/package --quiet >build/package-build.log 2>&1 || { \
	  cat build/package-build.log >&2; \
	  echo "test: building the release executable or its package failed (log: build/package-build.log)" >&2; \
	  exit 1; }
