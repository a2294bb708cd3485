#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the service need (iputils-ping: the
# reachability test of network card machines runs the system ping; fonts-noto-cjk: the browser
# flows' screenshots of the console show its Chinese text; python3-h11, python3-openpyxl and
# python3-websockets: tests read our HTTP answers, workbooks and WebSocket frames with clients
# nobody here wrote; nginx: the web benchmark's yardstick), only those missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  libsqlite3-dev libssl-dev libargon2-dev nlohmann-json3-dev libfmt-dev zlib1g-dev
  libcurl4-openssl-dev libqrencode-dev libpng-dev libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  unicode-data python3 chromium iputils-ping fonts-noto-cjk
  python3-h11 python3-openpyxl python3-websockets nginx-light
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
