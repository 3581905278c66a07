# shellcheck shell=bash
# Quiet configure, build and test steps for scripts/demo and scripts/test:
# one line per step on the terminal, the tools' output in a log file, and
# the log's tail when a step fails. Sourced.

# At most one job per core: the machine may be shared.
vornbal_jobs() { nproc 2>/dev/null || echo 1; }

vornbal_fail() {
    echo "failed; the end of $1:" >&2
    tail -n 40 "$1" >&2
    exit 1
}

# vornbal_build DIR [CMAKE_ARGS...] -- [TARGETS...]
vornbal_build() {
    local dir=$1
    shift
    local cmake_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        cmake_args+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    if command -v ccache >/dev/null 2>&1; then cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    mkdir -p "$dir"
    local log=$dir/build.log
    local jobs
    jobs=$(vornbal_jobs)
    echo "Configuring $dir (log: $log)"
    cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >"$log" 2>&1 || vornbal_fail "$log"
    echo "Building ${*:-everything} in $dir with $jobs jobs"
    local start=$SECONDS
    ninja -C "$dir" -j "$jobs" "$@" >>"$log" 2>&1 || vornbal_fail "$log"
    echo "Built in $((SECONDS - start)) s"
}

# vornbal_ctest DIR: runs the suite, prints its summary line. Each test has
# a TIMEOUT of its own (tests/CMakeLists.txt); --timeout bounds any that
# lacks one, so a hang fails in minutes rather than ctest's default 25.
vornbal_ctest() {
    local dir=$1
    local log=$dir/ctest.log
    echo "Testing in $dir (log: $log)"
    ctest --test-dir "$dir" --output-on-failure --timeout 300 -j "$(vornbal_jobs)" >"$log" 2>&1 || vornbal_fail "$log"
    grep -E 'tests passed|tests failed|Total Test time' "$log" || true
}
