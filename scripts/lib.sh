# Shared by the scripts: the packages the project needs and how they are
# installed on Debian 12.

# Installs every Debian package named that is not installed yet, with sudo
# where not root. Packages of the i386 architecture (name:i386, or wine32)
# add that architecture first.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  case " ${missing[*]} " in
    *" wine32"*|*":i386"*)
      dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
  esac
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

NATIVE_PACKAGES=(cmake make g++ googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libssl-dev man-db libxxhash-dev)
WIN32_PACKAGES=(g++-mingw-w64-i686 wine wine32 libz-mingw-w64-dev)
# scripts/deb: the Debian package's checks (dpkg-shlibdeps for its
# dependencies, lintian, hardening-check).
DEB_PACKAGES=(dpkg-dev lintian devscripts)
# scripts/package: the 64-bit Windows tool (mingw-w64 x86_64, with the same
# zlib package), the zip, and what scripts/deb needs.
PACKAGE_PACKAGES=(g++-mingw-w64-x86-64 wine64 zip "${DEB_PACKAGES[@]}")
# scripts/fuzz: clang with libFuzzer and the sanitizer runtimes, llvm-cov and
# llvm-profdata for coverage, valgrind for the memcheck run.
FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm valgrind)

build_jobs() { nproc 2>/dev/null || echo 2; }

# copy_sources DIR: the sources as git lists them in this checkout (tracked,
# and new files not ignored) into DIR, made new, for a second build that must
# give the same bytes; it returns a little later, so that nothing built from
# the copy shares a second with the first build.
copy_sources() {
  rm -rf "$1" && mkdir -p "$1" || return 1
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$1" || return 1
  sleep 2
}

# take_build_lock NAME: holds build/.NAME.lock from now until this shell
# ends or release_build_lock, so that two runs in one checkout never build or
# test the same folder at once. A run that finds the folder busy says so and
# waits (an hour at most). The lock is held by a helper process (flock -o, fed
# by a pipe that is closed on exec), not by a descriptor of this shell, so
# that no program a stage starts inherits it: a Wine server that outlives the
# stage never keeps the next stage waiting.
take_build_lock() {
  local file="build/.$1.lock" line=""
  mkdir -p build
  if ! flock -n "$file" true; then
    echo "$(basename "$0"): another run in this checkout is using build/$1; waiting for it to finish" >&2
  fi
  coproc APE_BUILD_LOCK { flock -o -w 3600 "$file" sh -c 'echo held; exec cat >/dev/null'; }
  read -r line <&"${APE_BUILD_LOCK[0]}"
  if [ "$line" != held ]; then
    echo "$(basename "$0"): timed out after 3600 s waiting for build/$1" >&2
    release_build_lock
    return 1
  fi
}

release_build_lock() {
  [ -n "${APE_BUILD_LOCK_PID:-}" ] || return 0
  local pid=$APE_BUILD_LOCK_PID
  eval "exec ${APE_BUILD_LOCK[1]}>&- ${APE_BUILD_LOCK[0]}<&-"
  wait "$pid" 2>/dev/null
  return 0
}

# with_build_lock NAME COMMAND...: runs COMMAND (a function or a program) in
# this shell while holding build/.NAME.lock.
with_build_lock() {
  local rc
  take_build_lock "$1" || return 1
  shift
  "$@"
  rc=$?
  release_build_lock
  return $rc
}

# build_preset PRESET [TARGETS...]: configures the CMake preset PRESET and
# builds it (only TARGETS, where named) with build_jobs jobs, quietly: what
# CMake and the compiler say goes to build/logs/PRESET-configure.log and
# build/logs/PRESET-build.log. When either fails, prints
# "=== PRESET: BUILD FAILED" and the first errors from its log (the build is
# not run again to find them) and returns 1. Run from the repository's root,
# under the preset's lock where another run could use its folder.
build_preset() {
  local preset=$1 logs=build/logs
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$logs"
  if ! cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1; then
    echo "=== ${preset}: BUILD FAILED (configure; $logs/$preset-configure.log)"
    tail -30 "$logs/$preset-configure.log"
    return 1
  fi
  if ! cmake --build --preset "$preset" -j "$(build_jobs)" "${targets[@]}" >"$logs/$preset-build.log" 2>&1; then
    echo "=== ${preset}: BUILD FAILED ($logs/$preset-build.log)"
    grep -E -A3 'error|Error' "$logs/$preset-build.log" | head -60
    return 1
  fi
}

# Prints the output of every test that did not pass, from a CTest log written
# with output on failure: each such block runs from the test's result line to
# the next result or start line. Lines that verbose output numbers ("3: ...")
# belong to tests still running and are left out.
failed_test_output() {
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+:/ { show = ($0 !~ / Passed /) }
    /^ *Start +[0-9]+:/ || /tests passed, / { show = 0 }
    show && !/^[0-9]+: /' "$1"
}

# run_ctest PRESET [ARGS...]: runs CTest's preset PRESET with build_jobs jobs
# and ARGS (a later -j wins), its output into a log. Prints the result line
# of every test that did not pass; when CTest fails, then
# "=== PRESET: the output of each test that failed" and that output. Leaves
# CTest's last "N% tests passed" line in ctest_summary ("CTest failed (exit
# N)" where it wrote none) and returns CTest's exit status. The preset's
# noTestsAction makes a run of no tests fail.
ctest_summary=""
run_ctest() {
  local preset=$1 log rc
  shift
  log=$(mktemp)
  ctest --preset "$preset" -j "$(build_jobs)" "$@" >"$log" 2>&1
  rc=$?
  grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|Errors while running' "$log" | grep -v ' Passed ' || true
  if [ $rc -ne 0 ]; then
    echo "=== ${preset}: the output of each test that failed"
    failed_test_output "$log"
    grep -q -E '^ *[0-9]+/[0-9]+ Test' "$log" || tail -20 "$log"
  fi
  ctest_summary=$(grep -E 'tests passed' "$log" | tail -1)
  [ -n "$ctest_summary" ] || ctest_summary="CTest failed (exit ${rc})"
  rm -f "$log"
  return $rc
}
