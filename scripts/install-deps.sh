#!/usr/bin/env bash
# Installs the Debian packages Tavro_TTS needs. Usage: install-deps.sh [run|test]
#   run   building and running the program, and the stand-in speech service
#         that scripts/run.sh starts beside it
#   test  all of that and what the tests need (the default)
# Runs apt only when something is missing, so a second call costs about a second.
set -euo pipefail
purpose=${1:-test}

run_packages=(
  # build
  g++ cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libspdlog-dev
  libpcre2-dev libarchive-dev libsndfile1-dev libbrotli-dev libsodium-dev libpulse-dev
  uuid-dev libcpp-httplib-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # image recognition: image codecs (WebP through the pixbuf loader)
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader
  # the stand-in speech service: speech, recognition and its OCR engine with their data
  libespeak-ng-dev espeak-ng-data libpocketsphinx-dev pocketsphinx-en-us libsamplerate0-dev
  libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng
  # external programs the program runs: FFmpeg, .doc readers, the file
  # manager fallback, Word output; curl is how run.sh looks for a service
  ffmpeg antiword catdoc xdg-utils pandoc curl
  # the window: audio playback, Chinese fonts
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio fonts-noto-cjk
  # the page build
  nodejs npm
)
test_packages=(
  # test frameworks; clang-19 builds the libFuzzer targets (clang 14 cannot
  # compile the project against libstdc++ 12's std::expected)
  libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
  # the bomb benchmark deflates its own 30,000 × 30,000 PNG
  zlib1g-dev
  # programs the tests use: signing test packages, reading task databases,
  # rendering text into test images for the stand-in's OCR test
  minisign sqlite3 pango1.0-tools
  # the locale sources a test compiles a comma-decimal locale from
  locales
  # window under test: X server, session bus, WebDriver; Xlib for the
  # helper that closes the window as its title-bar button does
  xvfb xauth dbus dbus-x11 webkit2gtk-driver libx11-dev
  # a private sound server for the capture tests
  pulseaudio pulseaudio-utils
)

case $purpose in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# One query for all: packages not known to dpkg are left out of its answer.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "ii" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" && continue
  # a node installed outside apt (for example by nvm) also serves the page build
  if [[ $p == nodejs || $p == npm ]] && command -v node >/dev/null && command -v npm >/dev/null; then
    continue
  fi
  missing+=("$p")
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
