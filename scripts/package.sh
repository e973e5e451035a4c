#!/usr/bin/env bash
# Builds the Debian package dist/veyra_<version>_<arch>.deb from a Release build (build-package/), checks it
# with desktop-file-validate, appstreamcli and lintian, then unpacks it into a temporary folder and runs
# the programs from there: each one's --version, veyra-cli status against veyra-bmu-sim, and veyra-cli
# translate of a legacy workbook (read by the package's own reader process). The service
# unit is checked by systemd-analyze verify as the package holds it, its ExecStart pointed at the
# unpacked veyra-cli (verify wants the binary where the unit names it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh

# VEYRA_PACKAGE_BUILD names an optimised build to package as it is (the gate packages the build it has
# just tested); by default a Release build of the programs alone is made in build-package/.
if [ -n "${VEYRA_PACKAGE_BUILD:-}" ]; then
  build=$VEYRA_PACKAGE_BUILD
  config=()
else
  build=build-package
  config=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
fi
dist=dist
started=$SECONDS

echo "== package: build ($build/)"
cmake -S . -B "$build" "${config[@]}" -DCMAKE_INSTALL_PREFIX=/usr -DVEYRA_MAN_PAGES=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target veyra veyra-cli veyra-bmu-sim veyra-xls-reader veyra_man_pages veyra_changelog

echo "== package: cpack"
rm -rf "$build/_CPack_Packages" "$build"/veyra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/veyra_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: cpack wrote no single veyra_*.deb" >&2; exit 1; }
mkdir -p "$dist"
deb="$dist/$(basename "${debs[0]}")"
mv "${debs[0]}" "$deb"
echo "$deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

echo "== package: contents"
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/veyra ./usr/bin/veyra-cli ./usr/bin/veyra-bmu-sim ./usr/libexec/veyra/veyra-xls-reader \
    ./usr/share/applications/org.veyra.veyra.desktop ./usr/share/metainfo/org.veyra.veyra.metainfo.xml \
    ./usr/share/icons/hicolor/16x16/apps/veyra.png ./usr/share/icons/hicolor/48x48/apps/veyra.png \
    ./usr/share/icons/hicolor/256x256/apps/veyra.png \
    ./usr/share/man/man1/veyra.1.gz ./usr/share/man/man1/veyra-cli.1.gz ./usr/share/man/man1/veyra-bmu-sim.1.gz \
    ./usr/share/doc/veyra/copyright ./usr/share/doc/veyra/changelog.gz \
    ./lib/systemd/system/veyra-serve.service ./etc/veyra/sites.ini; do
  grep -qxF "$path" <<<"$contents" || { echo "package: $path is missing from $deb" >&2; exit 1; }
done

echo "== package: dependencies, conffiles, maintainer scripts"
# The libraries through shlibdeps (their packages, versioned), the font named by hand.
depends=$(dpkg-deb --field "$deb" Depends)
for dependency in libmosquitto1 libsystemd0 libqt5core5a fonts-liberation2; do
  grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" ||
    { echo "package: Depends lacks $dependency: $depends" >&2; exit 1; }
done
grep -qE "(^|, )libcpp-httplib[0-9.]*( |,|$)" <<<"$depends" ||
  { echo "package: Depends lacks cpp-httplib's library: $depends" >&2; exit 1; }
conffiles=$(dpkg-deb --info "$deb" conffiles)
[ "$conffiles" = "/etc/veyra/sites.ini" ] || { echo "package: conffiles says '$conffiles'" >&2; exit 1; }
# The service is installed, never enabled or started by the package.
for script in preinst postinst prerm postrm; do
  if dpkg-deb --info "$deb" "$script" >/dev/null 2>&1; then
    echo "package: $deb has a $script script" >&2
    exit 1
  fi
done

tmp=$(mktemp -d)
sim=""
cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
dpkg -x "$deb" "$tmp/root"

echo "== package: validators"
desktop-file-validate "$tmp/root/usr/share/applications/org.veyra.veyra.desktop"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/org.veyra.veyra.metainfo.xml"
# Errors and warnings fail; an accepted warning would go, with its reason, into a lintian overrides file.
lintian --fail-on error,warning --tag-display-limit 0 --info "$deb"

echo "== package: the service unit"
unit="$tmp/veyra-serve.service"
grep -qxF "ExecStart=/usr/bin/veyra-cli serve --sites /etc/veyra/sites.ini" \
  "$tmp/root/lib/systemd/system/veyra-serve.service" || { echo "package: the unit's ExecStart changed" >&2; exit 1; }
sed "s|^ExecStart=/usr/bin/veyra-cli |ExecStart=$tmp/root/usr/bin/veyra-cli |" \
  "$tmp/root/lib/systemd/system/veyra-serve.service" >"$unit"
# The manual page it names is in the package, not installed here.
systemd-analyze verify --man=no "$unit"
systemd-analyze security --offline=yes --threshold=20 "$unit" | tail -n 1

echo "== package: the unpacked programs"
bin="$tmp/root/usr/bin"
version=$(dpkg-deb --field "$deb" Version)
cd "$tmp" # no Data/ folder, no build tree
for program in veyra veyra-cli veyra-bmu-sim; do
  # No display: a program that opened a window here would abort.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bin/$program" --version)
  [ "$out" = "$program $version" ] || { echo "package: $program --version says '$out'" >&2; exit 1; }
  echo "$out"
done

serial=VEYRA-PKG-CHECK
"$bin/veyra-bmu-sim" --host 127.0.0.1 --port 0 --serial "$serial" >sim.out 2>sim.err &
sim=$!
for _ in $(seq 100); do
  [ -s sim.out ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
port=$(head -n 1 sim.out)
[[ "$port" =~ ^[0-9]+$ ]] || { echo "package: veyra-bmu-sim printed no port:" >&2; cat sim.err >&2; exit 1; }
status=0
out=$("$bin/veyra-cli" --host 127.0.0.1 --port "$port" status 2>&1) || status=$?
if [ "$status" -ne 0 ] || ! grep -qF "$serial" <<<"$out"; then
  echo "package: veyra-cli status against veyra-bmu-sim (exit $status):" >&2
  echo "$out" >&2
  exit 1
fi
echo "veyra-cli status against veyra-bmu-sim on port $port: serial $serial"
# A legacy workbook is read by the reader the package installs in libexec.
out=$("$bin/veyra-cli" translate "$root/tests/fixtures/libreoffice.xls" --kind bmu 2>&1) || status=$?
if [ "$status" -ne 0 ] || ! grep -qF "Current Version: V3.12" <<<"$out"; then
  echo "package: veyra-cli translate of a legacy workbook (exit $status):" >&2
  echo "$out" >&2
  exit 1
fi
echo "veyra-cli translate of a legacy workbook: read by usr/libexec/veyra/veyra-xls-reader"
echo "== package: $deb checked in $((SECONDS - started)) s"
