#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it:
#   1. a build configured for /usr with Debian's hardening flags, then
#      `cpack -G DEB` (dependencies from dpkg-shlibdeps);
#   2. lintian: any error fails (warnings are printed);
#   3. the package unpacked with dpkg-deb -x into a temporary root: every
#      file where it belongs, nothing outside /usr, the computed Depends;
#   4. a tiny host built against the unpacked package's CMake config and its
#      pkg-config file, run there, and the unpacked kt-capture run
#      (tools/kt-capture/tests/install_package_test.cmake on the unpacked tree).
#
#   packaging/check-deb.sh [BUILD_DIR]      (default: build-deb)
# Needs cmake, ninja, g++, dpkg-dev, file, lintian, pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build-deb}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Flags as a Debian package build sets them, all hardening on.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
# The build folder is made afresh; one that exists is removed only when it
# is a build folder (an earlier run's), never any other folder named.
if [[ -e $build && ! -f $build/CMakeCache.txt ]]; then
  fail "$build exists and is not a build folder; name a new one"
fi
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None \
  -DKT_BUILD_TESTS=OFF -DKT_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; fail "configure"; }
cmake --build "$build"
(cd "$build" && cpack -G DEB)
mapfile -t debs < <(find "$build" -maxdepth 1 -name 'ktcapture-suprema_*.deb')
((${#debs[@]} == 1)) || fail "expected one package in $build, found ${#debs[@]}"
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb"

echo "--- lintian"
lintian_log=$build/lintian.log
lintian --info "$deb" >"$lintian_log" 2>&1 || true
cat "$lintian_log"
if grep -q '^E: ' "$lintian_log"; then
  fail "lintian reports errors on $deb"
fi
echo "lintian: $(grep -c '^E: ' "$lintian_log") errors, $(grep -c '^W: ' "$lintian_log") warnings"

echo "--- layout"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
expected=(
  "$lib/ktcapture/libKtCaptureSuprema.so"
  "$lib/ktcapture/sim/UFScannerC.dll"
  "$lib/cmake/KtCaptureSuprema/KtCaptureSupremaConfig.cmake"
  "$lib/cmake/KtCaptureSuprema/KtCaptureSupremaConfigVersion.cmake"
  "$lib/pkgconfig/ktcapture-suprema.pc"
  usr/include/ktcapture/KtCaptureBase.h
  usr/include/ktcapture/ktsim.h
  usr/bin/kt-capture
  usr/bin/kt-sim
  usr/lib/udev/rules.d/70-ktcapture-suprema.rules
  usr/share/man/man1/kt-capture.1.gz
  usr/share/man/man1/kt-sim.1.gz
  usr/share/bash-completion/completions/kt-capture
  usr/share/bash-completion/completions/kt-sim
  usr/share/doc/ktcapture-suprema/copyright
  usr/share/doc/ktcapture-suprema/changelog.gz
)
for path in "${expected[@]}"; do
  [[ -f $root/$path ]] || fail "the package has no /$path"
done
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $outside ]] || fail "files outside /usr: $outside"
# A module that hosts dlopen, off the loader's search path: nothing of ours
# directly in the library folder.
stray=$(find "$root/$lib" -maxdepth 1 -type f)
[[ -z $stray ]] || fail "files directly in /$lib: $stray"
for program in kt-capture kt-sim; do
  [[ -x $root/usr/bin/$program ]] || fail "/usr/bin/$program is not executable"
  bash -n "$root/usr/share/bash-completion/completions/$program" ||
    fail "the bash completion of $program does not parse"
done
# The copyright file carries the license text as LICENSE has it.
copyright=$root/usr/share/doc/ktcapture-suprema/copyright
python3 - "$source_dir/LICENSE" "$copyright" <<'PY' || fail "the copyright file lacks LICENSE's text"
import sys
license, copyright = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
sys.exit(0 if license in copyright else 1)
PY
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libc6 libpng16-16 libstdc++6; do
  [[ $depends == *"$needed"* ]] || fail "Depends ($depends) lacks $needed"
done
echo "layout: ${#expected[@]} files in place, nothing outside /usr; Depends: $depends"

echo "--- a host built against the unpacked package"
cmake -DPREFIX="$root/usr" -DWORK_DIR="$root/host" \
  -DCONSUMER_DIR="$source_dir/tools/kt-capture/tests/consumer" -DGENERATOR=Ninja \
  -DCXX_COMPILER="$(command -v c++)" -P tools/kt-capture/tests/install_package_test.cmake
echo "deb checks passed: $(basename "$deb")"
