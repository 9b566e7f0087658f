# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
# Works as root (CI) and through sudo for a normal user; does nothing when all
# are present, so a second run is quick.
sv_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
      echo "Need root (or sudo) to install: ${missing[*]}" >&2; return 1; fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

SV_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core nlohmann-json3-dev libqt6svg6
  libavcodec-dev libavutil-dev libswscale-dev)
SV_TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev ffmpeg mjpegtools mpeg2dec clang)

# The sanitizer and libFuzzer runtime of the clang that is installed (its
# package carries the compiler's major version).
sv_clang_runtime_package() {
  local major
  major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  echo "libclang-rt-${major:-14}-dev"
}
