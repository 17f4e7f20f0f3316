# Sourced by the scripts that build the release executable (demo, package, try, bench): the one
# configuration of build/release that they all use. Each script builds only the targets it needs
# from it, so that one script's run never undoes another's build (a change to any of these
# options recompiles what it touches):
#   - the stand-in tools are configured even where only the plugin is built;
#   - CPack installs the plugin alone and needs no other target built first;
#   - compiler warnings are errors, as in scripts/test: the scripts build with the compiler that
#     scripts/setup installs, which the code is kept warning-free for (a build by hand leaves them
#     warnings, for newer compilers);
#   - the tools' own code at -O1 (see tools/CMakeLists.txt); scripts/bench, which wants its
#     stand-ins at -O3, builds them apart, in build/bench-release, and measures this plugin;
#   - ccache compiles wherever it is installed (it also shares compiled files with other folders).
# Every option is given on every run, so that the folder's state never depends on which script ran
# last. Run from the repository's root.

# configure_release: configures build/release, quietly; executables go to build/bin.
configure_release() {
  local launcher=""
  if command -v ccache >/dev/null; then launcher=ccache; fi
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
    -DSDKGEN_TESTS=OFF -DSDKGEN_TOOLS=ON -DSDKGEN_BENCH=OFF -DSDKGEN_WERROR=ON \
    -DSDKGEN_TOOLS_OPTIMIZATION=-O1 -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DSDKGEN_BIN_DIR="$PWD/build/bin" >/dev/null
}

# build_release TARGET...: builds those targets of build/release. Beside another build (scripts/test
# runs scripts/package under make), the job slots come from the make that runs both.
build_release() {
  local parallel=(-j"$(nproc)")
  if [[ "${MAKEFLAGS:-}" == *jobserver* ]]; then parallel=(); fi
  cmake --build build/release "${parallel[@]}" --target "$@"
}
