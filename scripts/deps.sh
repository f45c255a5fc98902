# Installs the Debian packages the build needs when any is missing.
# Sourced by ./run and ./test.
synaptra_packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev libasound2-dev
  xvfb xauth fonts-dejavu-core imagemagick)
# The FFT benchmark compares with FFTW when it is there.
synaptra_packages+=(libfftw3-dev)

synaptra_install_deps() {
  local missing=()
  for p in "${synaptra_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
