# Sourced by the scripts: installs the Debian packages a script needs and names what is missing.

# ensure_packages PACKAGE...: installs those that are not installed yet (as root, or through sudo),
# with one `apt-get update` first. Where neither is possible, names the packages to install and
# fails, instead of letting the build fail later on a missing tool or header.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "${0##*/}: missing Debian packages; install them as root: apt-get install ${missing[*]}" >&2
      return 1
    fi
    sudo="sudo"
  fi
  echo "${0##*/}: installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" || {
    echo "${0##*/}: could not install: ${missing[*]}" >&2
    return 1
  }
}

# require_tool COMMAND PACKAGE: fails with the package to install when COMMAND is not on PATH.
require_tool() {
  command -v "$1" >/dev/null && return 0
  echo "${0##*/}: '$1' is missing; install the Debian package $2" >&2
  return 1
}
