#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: it asks apt only for what is missing and prints nothing when all is present.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the parser's fuzzer (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev
  # libraries of the networking and XMPP layers; Crypto++ for the media packet transform
  libssl-dev libexpat1-dev libcrypto++-dev
  # the stringprep profiles of JIDs (nodeprep, nameprep, resourceprep)
  libidn-dev
  # the H.264 codec library: libx264 encodes, libavcodec decodes and libswscale
  # converts pictures; OpenH264 is the second decoder of its tests
  libx264-dev libavcodec-dev libswscale-dev libopenh264-dev
  # Qt 5: Core, Gui, Widgets, DBus and Test (the offscreen platform for tests)
  qtbase5-dev qtbase5-dev-tools
  libphonon4qt5-dev phonon4qt5-backend-vlc qtmultimedia5-dev
  # the chat transcript: a web page in Qt WebEngine
  qtwebengine5-dev
  # the test bed's real servers and tools
  openssl prosody lua-sec nginx-core tinyproxy coturn iproute2 procps python3
  # the autostart entry's check (desktop-file-validate) and its launch (gio)
  desktop-file-utils libglib2.0-bin
  # the network-namespace rigs filter and delay traffic between their hosts
  # (no netem here: a vde_switch hub on each side and a wirefilter between)
  nftables vde-switch vde-wirefilter
  # the second real XMPP server of the test bed
  ejabberd
  # the private system and session buses of the power tests, which put a
  # logind and a screen saver of their own on them
  dbus-daemon
  # the private DNS server of the SRV lookup tests
  dnsmasq-base
  # captures of encrypted media on loopback; tshark decodes the STUN checks
  tcpdump tshark
  # SOCKS5 proxy of the test bed, with user names checked by pam_userdb; it
  # runs in a private mount namespace that holds its PAM service (unshare, mount)
  dante-server db-util util-linux mount
  # the HTTP benchmark's load generator; the login benchmark's reference client
  wrk python3-slixmpp
  # the remembered password in the desktop keyring (Secret Service)
  qt5keychain-dev
  # the desktop program's tests and ./scripts/run.sh without a display: an X
  # server in memory, and a keyring on a private session bus
  xvfb gnome-keyring libsecret-tools dbus-bin
  # the media library's threads, voice codec and sound device names
  libboost-thread-dev libspeex-dev libasound2-dev
  # the file-share manager's walk over shared folders
  libboost-filesystem-dev
  # the camera's colour stage and the video device presence monitor
  libswscale-dev libudev-dev
  # the voice noise suppressor's real FFT; SpeexDSP's jitter buffer and
  # preprocessor are the benchmarks' references and the echo canceller
  libkissfft-dev libspeexdsp-dev
  # the mixer rows on a machine with a sound card move its volumes with amixer
  alsa-utils
  # driving input: the drive script runs in Qt's QJSEngine, gamepads are
  # SDL2 game controllers; the keyboard and joystick tests type and drag
  # through xdotool into an Xvfb server; the key benchmark presses its keys
  # through XTest itself
  qtdeclarative5-dev libsdl2-dev xdotool libxtst-dev
  # the overlays over the robot's video: SVG pictures (QtSvg), and a sans-serif
  # face for the notices' Arial (Liberation Sans has its metrics)
  libqt5svg5-dev fonts-liberation2
  # the overlay window asks Xlib whether a compositing manager runs
  libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# Servers are started by the test bed on private ports; keep the packages'
# own system services from starting at install time.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
