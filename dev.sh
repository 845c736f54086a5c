#!/usr/bin/env bash
# Developer entry points on Debian 12:
#   ./dev.sh demo   build the release preset and run the demo against the simulator
#   ./dev.sh test   run every test: Linux with ASan+UBSan and with TSan, Windows under Wine, and
#                   each fuzz target for NVR_FUZZ_SECONDS (default 60)
# Each installs the Debian packages it needs first.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
readonly ROOT=$PWD
readonly JOBS=$(nproc)
readonly WINE=/usr/lib/wine/wine64
readonly WINESERVER=/usr/lib/wine/wineserver
readonly TEST_LOCALE=zh_CN.UTF-8
readonly EXPORT_COUNT=114

readonly DEMO_PACKAGES=(cmake ninja-build g++ binutils pkg-config libcli11-dev nlohmann-json3-dev locales)
readonly TEST_PACKAGES=("${DEMO_PACKAGES[@]}" googletest libbenchmark-dev util-linux
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  clang libclang-rt-14-dev)
readonly FUZZ_SECONDS=${NVR_FUZZ_SECONDS:-60}

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

step() { printf '\n==> %s\n' "$*"; }

install_missing() {
  local missing=()
  for package in "$@"; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  step "Installing ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

ensure_locale() {
  if locale -a 2>/dev/null | grep -ix 'zh_CN.utf-\?8' >/dev/null; then return 0; fi
  step "Generating the $TEST_LOCALE locale"
  if grep -q "^# *$TEST_LOCALE UTF-8" /etc/locale.gen; then
    as_root sed -i "s/^# *$TEST_LOCALE UTF-8/$TEST_LOCALE UTF-8/" /etc/locale.gen
  elif ! grep -q "^$TEST_LOCALE UTF-8" /etc/locale.gen; then
    echo "$TEST_LOCALE UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen
}

build_preset() {
  step "Building preset $1"
  cmake --preset "$1"
  cmake --build --preset "$1" --parallel "$JOBS"
}

# Without address-space randomisation when the system allows it: the sanitizers' fixed shadow
# layout can collide with heavily randomised mappings (TSan's "unexpected memory mapping").
without_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

test_linux() {
  build_preset "$1"
  step "Testing preset $1"
  (cd "build/$1" && without_aslr ctest --output-on-failure -j "$JOBS")
}

# The fuzz targets run side by side, each for FUZZ_SECONDS.
test_fuzz() {
  step "Configuring preset linux-fuzz"
  cmake --preset linux-fuzz -DNVR_FUZZ_SECONDS="$FUZZ_SECONDS"
  cmake --build --preset linux-fuzz --parallel "$JOBS"
  step "Fuzzing for $FUZZ_SECONDS s a target"
  (cd build/linux-fuzz && without_aslr ctest --output-on-failure -j "$JOBS")
}

# Builds a release preset, makes its three packages (plug-in, simulator, debug symbols) and checks
# them as an integrator would unpack them.
package_and_check() {
  local preset=$1 format=$2 binutils_prefix=${3:-}
  build_preset "$preset"
  step "Packaging preset $preset"
  rm -rf "build/$preset/packages"
  cpack --preset "$preset" >/dev/null
  local version
  version=$(sed -n 's/^project(nvr_adapter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  local folder=build/$preset/packages
  local plugin simulator debug
  plugin=$(find "$folder" -maxdepth 1 -regex ".*/nvr-adapter-$version-[^/]*\.\(zip\|tar\.gz\)" ! -name '*-debug.*')
  simulator=$(find "$folder" -maxdepth 1 -name "nvr-adapter-simulator-$version-*" \( -name '*.zip' -o -name '*.tar.gz' \))
  debug=$(find "$folder" -maxdepth 1 -name "nvr-adapter-$version-*-debug.*" \( -name '*.zip' -o -name '*.tar.gz' \))
  ls -l "$plugin" "$simulator" "$debug"
  (cd "build/$preset" && cmake -DPACKAGE="$ROOT/$plugin" -DSIMULATOR_PACKAGE="$ROOT/$simulator" -DDEBUG_PACKAGE="$ROOT/$debug" \
    -DFORMAT="$format" -DVERSION="$version" -DSOURCE_DIR="$ROOT" -DEXPORT_COUNT="$EXPORT_COUNT" \
    -DOBJDUMP="${binutils_prefix}objdump" -DNM="${binutils_prefix}nm" -DSTRINGS="${binutils_prefix}strings" \
    -DWINE="$WINE" -P "$ROOT/tests/package/check_package.cmake")
}

stop_wineserver() { WINEPREFIX=$ROOT/build/windows/wine "$WINESERVER" -k 2>/dev/null || true; }

test_windows() {
  build_preset windows
  step "Testing preset windows under Wine"
  export WINEPREFIX=$ROOT/build/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export LANG=$TEST_LOCALE LC_ALL=$TEST_LOCALE
  unset DISPLAY WAYLAND_DISPLAY
  # One wineserver for the whole run spares every test program Wine's start-up.
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p || true  # one may already be running for this prefix
  trap stop_wineserver EXIT
  # Boot the prefix (creating it the first time) outside ctest: the Wine services it starts stay
  # with the wineserver, and started by a test they would hold ctest's output pipe open.
  if [[ -f $WINEPREFIX/system.reg ]]; then
    "$WINE" wineboot >build/windows/wineboot.log 2>&1
  else
    "$WINE" wineboot -i >build/windows/wineboot.log 2>&1
  fi
  local status=0
  (cd build/windows && ctest --output-on-failure -j "$JOBS") || status=$?
  [[ $status -eq 0 ]] && { package_and_check windows-release pe x86_64-w64-mingw32- || status=$?; }
  stop_wineserver
  trap - EXIT
  return "$status"
}

run_demo() {
  install_missing "${DEMO_PACKAGES[@]}"
  ensure_locale
  build_preset release
  step "Running the demo"
  build/release/bin/nvr-host demo
}

run_tests() {
  install_missing "${TEST_PACKAGES[@]}"
  ensure_locale
  local started=$SECONDS
  test_linux linux-asan
  test_linux linux-tsan
  test_fuzz
  package_and_check linux-release elf
  test_windows
  build_preset bench
  step "All tests passed in $((SECONDS - started)) s"
}

case "${1:-}" in
  demo) run_demo ;;
  test) run_tests ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
