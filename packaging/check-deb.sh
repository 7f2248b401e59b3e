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
# Needs cmake, ninja, g++, dpkg-dev, file, lintian, pkg-config, binutils:
# scripts/install-deps main package installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build-deb}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Every program the check runs, named with its package when one is missing.
missing=()
for need in cmake:cmake cpack:cmake ninja:ninja-build c++:g++ pkg-config:pkg-config \
  dpkg-buildflags:dpkg-dev dpkg-architecture:dpkg-dev dpkg-shlibdeps:dpkg-dev \
  dpkg-deb:dpkg file:file lintian:lintian readelf:binutils objcopy:binutils python3:python3; do
  command -v "${need%%:*}" >/dev/null 2>&1 || missing+=("${need%%:*} (${need#*:})")
done
if ((${#missing[@]} > 0)); then
  fail "missing: ${missing[*]}; scripts/install-deps main package installs them"
fi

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

# One package per audience: the plug-in, the development files, the tools.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
declare -A section=([ktcapture-suprema]=libs [ktcapture-suprema-dev]=libdevel
  [ktcapture-suprema-tools]=utils)
declare -A files=(
  [ktcapture-suprema]="$lib/ktcapture/libKtCaptureSuprema.so
    usr/lib/udev/rules.d/70-ktcapture-suprema.rules"
  [ktcapture-suprema-dev]="usr/include/ktcapture/KtCaptureBase.h
    usr/include/ktcapture/ktsim.h
    $lib/cmake/KtCaptureSuprema/KtCaptureSupremaConfig.cmake
    $lib/cmake/KtCaptureSuprema/KtCaptureSupremaConfigVersion.cmake
    $lib/cmake/KtCaptureSuprema/KtCaptureSupremaTargets.cmake
    $lib/pkgconfig/ktcapture-suprema.pc
    usr/share/doc/ktcapture-suprema-dev/host-guide.md
    usr/share/doc/ktcapture-suprema-dev/examples/host_example.cpp"
  [ktcapture-suprema-tools]="usr/bin/kt-capture usr/bin/kt-sim
    $lib/ktcapture/sim/UFScannerC.dll
    $lib/ktcapture/recorder/UFScannerC.dll
    usr/share/man/man1/kt-capture.1.gz usr/share/man/man1/kt-sim.1.gz
    usr/share/bash-completion/completions/kt-capture
    usr/share/bash-completion/completions/kt-sim
    usr/share/doc/ktcapture-suprema-tools/install.md
    usr/share/doc/ktcapture-suprema-tools/kt-capture.md
    usr/share/doc/ktcapture-suprema-tools/live-view.md
    usr/share/doc/ktcapture-suprema-tools/recording.md"
)
# Multi-Arch: a host of another architecture installs its plug-in and -dev
# beside these; the tools (in /usr/bin) are one architecture's.
declare -A multiarch_field=([ktcapture-suprema]=same [ktcapture-suprema-dev]=same
  [ktcapture-suprema-tools]=no)
mapfile -t debs < <(find "$build" -maxdepth 1 -name 'ktcapture-suprema*.deb' | sort)
((${#debs[@]} == ${#section[@]})) ||
  fail "expected ${#section[@]} packages in $build, found ${#debs[@]}: ${debs[*]}"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do
  name=$(dpkg-deb --field "$deb" Package)
  [[ -n ${section[$name]+x} ]] || fail "unexpected package $name ($deb)"
  echo "=== $name: $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  [[ $(dpkg-deb --field "$deb" Section) == "${section[$name]}" ]] ||
    fail "$name: Section is not ${section[$name]}"
  [[ $(dpkg-deb --field "$deb" Multi-Arch) == "${multiarch_field[$name]}" ]] ||
    fail "$name: Multi-Arch is '$(dpkg-deb --field "$deb" Multi-Arch)', not '${multiarch_field[$name]}'"

  echo "--- lintian $name"
  lintian_log=$build/lintian-$name.log
  lintian --info --pedantic --display-info "$deb" >"$lintian_log" 2>&1 || true
  cat "$lintian_log"
  if grep -q '^E: ' "$lintian_log"; then
    fail "lintian reports errors on $deb"
  fi
  echo "lintian: $(grep -c '^E: ' "$lintian_log") errors, $(grep -c '^W: ' "$lintian_log") warnings"

  echo "--- layout $name"
  own=$(mktemp -d -p "$root")
  dpkg-deb -x "$deb" "$own"
  for path in ${files[$name]} "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz"; do
    [[ -f $own/$path ]] || fail "$name has no /$path"
  done
  # No compiler's .comment in a binary (as dh_strip leaves none).
  while IFS= read -r -d '' binary; do
    if file -b "$binary" | grep -q '^ELF' && readelf -S -W "$binary" | grep -q ' \.comment '; then
      fail "$name: ${binary#"$own"} has a .comment section"
    fi
  done < <(find "$own" -type f -print0)
  outside=$(cd "$own" && find . -mindepth 1 -maxdepth 1 ! -name usr)
  [[ -z $outside ]] || fail "$name: files outside /usr: $outside"
  # Nothing of another package's.
  for other in "${!files[@]}"; do
    [[ $other == "$name" ]] && continue
    for path in ${files[$other]}; do
      [[ ! -e $own/$path ]] || fail "$name holds /$path, which is $other's"
    done
  done
  # The copyright file carries the license text as LICENSE has it.
  python3 - "$source_dir/LICENSE" "$own/usr/share/doc/$name/copyright" <<'PY' ||
import sys
license, copyright = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
sys.exit(0 if license in copyright else 1)
PY
    fail "the copyright file of $name lacks LICENSE's text"
  dpkg-deb -x "$deb" "$root/all"
  echo "$name: Depends: $(dpkg-deb --field "$deb" Depends)"
done

# A module that hosts dlopen, off the loader's search path: nothing of ours
# directly in the library folder.
stray=$(find "$root/all/$lib" -maxdepth 1 -type f)
[[ -z $stray ]] || fail "files directly in /$lib: $stray"
for program in kt-capture kt-sim; do
  [[ -x $root/all/usr/bin/$program ]] || fail "/usr/bin/$program is not executable"
  bash -n "$root/all/usr/share/bash-completion/completions/$program" ||
    fail "the bash completion of $program does not parse"
done

# A host installs the plug-in without the tools' libraries.
plugin_deb=$(printf '%s\n' "${debs[@]}" | grep '/ktcapture-suprema_')
depends=$(dpkg-deb --field "$plugin_deb" Depends)
for needed in libc6 libgcc-s1 libstdc++6; do
  [[ $depends == *"$needed"* ]] || fail "the plug-in's Depends ($depends) lacks $needed"
done
for unwanted in libmicrohttpd libcpp-httplib libssl libpng libudev libopenjp2; do
  [[ $depends != *"$unwanted"* ]] || fail "the plug-in's Depends ($depends) has $unwanted"
done
tools_depends=$(dpkg-deb --field "$(printf '%s\n' "${debs[@]}" | grep -- '-tools_')" Depends)
for needed in ktcapture-suprema libpng16-16 libopenjp2-7; do
  [[ $tools_depends == *"$needed"* ]] || fail "the tools' Depends ($tools_depends) lack $needed"
done

# The maintainer scripts apply the udev rule only where udev runs, and
# never fail the installation.
control=$(mktemp -d -p "$root")
dpkg-deb -e "$plugin_deb" "$control"
for script in postinst postrm; do
  [[ -x $control/$script ]] || fail "the plug-in's package has no executable $script"
  sh -n "$control/$script" || fail "$script does not parse"
done
grep -q 'udevadm trigger --action=add --attr-match=idVendor=16d1' "$control/postinst" ||
  fail "postinst does not trigger the scanner's devices"
grep -q 'udevadm control --reload-rules' "$control/postrm" || fail "postrm does not reload the rules"
echo "layout: ${#debs[@]} packages, each file in its place; the plug-in's Depends: $depends"

echo "--- the plug-in and -dev alone: nothing named that only the tools bring"
host_only=$root/host-only
mkdir -p "$host_only/src"
for deb in "${debs[@]}"; do
  [[ $deb == *-tools_* ]] || dpkg-deb -x "$deb" "$host_only/root"
done
cat >"$host_only/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(host_only CXX)
find_package(KtCaptureSuprema 1 REQUIRED)
foreach(var KtCaptureSuprema_SIMULATOR KtCaptureSuprema_CAPTURE_TOOL)
  if(DEFINED ${var})
    message(FATAL_ERROR "${var} is set to ${${var}} without the tools package")
  endif()
endforeach()
if(NOT EXISTS "${KtCaptureSuprema_PLUGIN}")
  message(FATAL_ERROR "no plug-in at ${KtCaptureSuprema_PLUGIN}")
endif()
CMAKE
cmake -S "$host_only/src" -B "$host_only/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$host_only/root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$host_only/configure.log" 2>&1 || { cat "$host_only/configure.log"; fail "a host with the plug-in and -dev alone"; }
echo "the plug-in and -dev alone: the CMake package names no simulator and no kt-capture"

echo "--- a host built against the unpacked packages"
cmake -DPREFIX="$root/all/usr" -DWORK_DIR="$root/host" \
  -DCONSUMER_DIR="$source_dir/tools/kt-capture/tests/consumer" -DGENERATOR=Ninja \
  -DCXX_COMPILER="$(command -v c++)" -P tools/kt-capture/tests/install_package_test.cmake
echo "deb checks passed: $(for deb in "${debs[@]}"; do basename "$deb"; done | tr '\n' ' ')"
