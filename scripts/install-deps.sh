#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run Vexbloomjs.
# Assumes root on Debian 12.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

build=(g++ cmake make pkg-config nlohmann-json3-dev libsimdjson-dev libwebsocketpp-dev libasio-dev
       libcurl4-openssl-dev libssl-dev libeasyloggingpp-dev libgtk-3-dev libxtst-dev
       libxrandr-dev libpng-dev libgtest-dev libhttp-parser-dev)
run=(libwebkit2gtk-4.1-0 libsimdjson14 libcurl4 libayatana-appindicator3-1 zenity xdg-utils)
test=(xvfb xauth dbus dbus-x11 at-spi2-core chromium xdotool xclip openbox python3 python3-gi python3-jsonschema gir1.2-glib-2.0 x11-utils
      openssl file nodejs npm clang clang-tidy clang-format libclang-rt-14-dev binutils valgrind procps
      dpkg-dev rpm lintian desktop-file-utils appstream)

missing=()
for p in "${build[@]}" "${run[@]}" "${test[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine image may ship its own node; keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
