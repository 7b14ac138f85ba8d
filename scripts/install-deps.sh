#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Runs apt only when something is missing, so a second call costs a second.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  libpcre2-dev libarchive-dev libsndfile1-dev libbrotli-dev libsodium-dev libpulse-dev
  uuid-dev libcpp-httplib-dev libgtk-3-dev libwebkit2gtk-4.1-dev libespeak-ng-dev
  espeak-ng-data libpocketsphinx-dev pocketsphinx-en-us libsamplerate0-dev
  # image recognition: image codecs (WebP through the pixbuf loader), the stand-in's OCR engine
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng
  # test frameworks; clang-19 builds the libFuzzer targets (clang 14 cannot
  # compile the project against libstdc++ 12's std::expected)
  libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
  # the bomb benchmark deflates its own 30,000 × 30,000 PNG
  zlib1g-dev
  # external programs used by the program and its tests
  ffmpeg minisign antiword catdoc xdg-utils curl sqlite3 pandoc
  # renders text into test images for the stand-in's OCR test
  pango1.0-tools
  # window under test: X server, session bus, WebDriver, audio playback, Chinese fonts
  xvfb xauth dbus dbus-x11 webkit2gtk-driver
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio fonts-noto-cjk
  # a private sound server for the capture tests
  pulseaudio pulseaudio-utils
  # the page build
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    # a node installed outside apt (for example by nvm) also serves the page build
    if [[ $p == nodejs || $p == npm ]] && command -v node >/dev/null && command -v npm >/dev/null; then
      continue
    fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # several set-ups may run side by side: wait for the package lock
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
