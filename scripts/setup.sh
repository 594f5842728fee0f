#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld
  # libraries the client calls; the JPEG coder also reaches into
  # libjpeg-turbo's internal structures (jpegint.h: the entropy coder's and
  # decoder's method pointers), so it needs this library, not just any libjpeg
  libace-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libjpeg62-turbo-dev
  libboost-dev libpugixml-dev
  # the viewer window's OpenGL: Mesa through EGL (libegl-dev, libegl-mesa0
  # below) and llvmpipe's DRI driver
  libgl1-mesa-dri
  # the viewer's windows on a display: Xlib; the window tests' own X server,
  # the input they make, the window inquiries (xwininfo) and whether a
  # display answers (xdpyinfo, for scripts/session.sh)
  libx11-dev xvfb xdotool x11-utils
  # a shared X display: the partner's input posted through XTest, the
  # clipboard's change notices through XFixes, and the tests' own
  # clipboard tool
  libxtst-dev libxfixes-dev xclip
  # the status strip's image (libpng) and text (the core fonts)
  libpng-dev xfonts-base
  # a shared X display: its images through shared memory (Xext), change
  # notices (Xdamage, Xfixes regions), monitors (Xrandr), the cursor
  # (Xfixes), the pointer's moves (XInput2); A's desktop in the run and the
  # tests' X clients: a terminal, a clock, the root's colour
  libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxi-dev xterm x11-apps x11-xserver-utils
  # the viewer's keys through its user's own X keyboard layout: what keysyms
  # type and the locale's dead-key compositions (libxkbcommon); the tests'
  # layouts (setxkbmap) and the reparenting window manager of the desktop
  # the remote-typing tests type on
  libxkbcommon-dev x11-xkb-utils twm
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # independent oracles the tests compare against
  openssl python3 python3-crcmod python3-pil libxml2-utils imagemagick
  libjpeg-turbo-progs libpixman-1-dev libegl-dev libegl-mesa0 libturbojpeg0-dev x11proto-dev
  socat librtmp-dev
  # real HTTP proxies (Basic, Digest and NTLM log-on) for the tunnel and detection tests
  squid tinyproxy
  # anchors of the screen codec benchmark, and the fonts of its frames
  libvncserver-dev fonts-dejavu-core
  # the session benchmark's anchor: Xvnc, watched through libvncclient; the
  # remote-typing anchor: TigerVNC's viewer into x11vnc; the screen-path
  # benchmark's anchors on a shared Xvfb: x11vnc and TigerVNC's x0vncserver;
  # Xvnc is also the shared desktop tests' X server whose screen changes
  # size (RandR sizes that Xvfb refuses)
  tigervnc-standalone-server tigervnc-viewer x11vnc tigervnc-scraping-server
  # the SWF writer's oracles: a Python SWF parser, and the browser in which
  # an npm Flash player plays the movies
  python3-yaswfp chromium
)

# Node.js runs the npm oracles; a machine with a Node.js of its own keeps it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The npm oracles of the tests, at the versions of their package locks.
cd "$(dirname "$0")/.."
for dir in serialization/tests/data/amf_oracle service_layer/tests/data/flash_oracle; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    echo "setup: installing the npm packages of $dir"
    (cd "$dir" && npm ci --silent --no-audit --no-fund)
  fi
done
