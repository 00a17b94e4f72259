# Debian 12 packages, sourced by run.sh and test.sh.
BUILD_PACKAGES=(
  cmake g++ make pkg-config brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev nlohmann-json3-dev
  libcurl4-openssl-dev libsecret-1-dev libayatana-appindicator3-dev
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev nodejs python3 openssl
  xvfb xauth x11-utils xdotool imagemagick openbox
  dbus-daemon dbus-x11 gnome-keyring libsecret-tools
  iproute2 util-linux procps dpkg-dev desktop-file-utils file pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio libglib2.0-bin
)
# The fuzz build (tools/fuzz.sh): clang with libFuzzer and the sanitizers' run-times; node reads
# back what some targets produce.
FUZZ_PACKAGES=(clang-19 libclang-rt-19-dev nodejs)

# Installs whatever of the given packages is missing (apt-get update first).
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}
