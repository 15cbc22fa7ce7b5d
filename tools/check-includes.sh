#!/usr/bin/env bash
# Fails when a source file includes across a layer boundary the folders forbid:
#   src/core        no Qt and nothing of src/platform, src/gui or src/cli (the core builds alone)
#   src/core/photo  nothing of src/core/music (the two media kinds share only src/core/common)
#   src/cli         no Qt and nothing of src/gui (the command line builds with the GUI off)
# Usage: tools/check-includes.sh [ROOT]   (ROOT: the source tree, by default this checkout)
set -euo pipefail

root=${1:-"$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."}
cd "$root"

readonly cQt='<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*|q[a-z_]*\.h)>'
failed=0

# check FOLDER WHAT PATTERN: every include line below FOLDER whose target matches PATTERN.
check() {
    local folder=$1 what=$2 pattern=$3 found
    [[ -d $folder ]] || return 0
    found=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*${pattern}" "$folder" || true)
    if [[ -n $found ]]; then
        echo "check-includes: $folder must not include $what:"
        sed 's/^/  /' <<<"$found"
        failed=1
    fi
}

check src/core "Qt" "$cQt"
check src/core "the platform, GUI or CLI layers" '"([^"]*/)?(platform|gui|cli)/'
check src/core/photo "music code" '"([^"]*/)?(core/)?music/'
check src/cli "Qt" "$cQt"
check src/cli "the GUI" '"([^"]*/)?gui/'

exit $failed
