# Installs the Debian packages that building, running and testing need, when missing.
# Sourced by scripts/run and scripts/test.

ORVELLE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev qt6-qpa-plugins qt6-translations-l10n libpcre2-dev
    gettext fonts-dejavu-core xvfb xauth dbus
    clang-format clang-tidy
)

orvelle_install_dependencies() {
    local missing=()
    local package
    for package in "${ORVELLE_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "${missing[@]}"
}

# Configures a preset and builds it (incrementally on later calls). Every source, headers
# included, is listed in its folder's CMakeLists.txt: moc runs again when that file changes,
# so a header that a new checkout adds gets its moc code.
orvelle_build() {
    local preset="$1"
    cmake --preset "$preset" >/dev/null || return 1
    cmake --build --preset "$preset"
}
