#!/usr/bin/env bash
# tools/check-includes.sh over small trees: a clean one passes; each forbidden include fails and
# is named, while look-alikes (a comment, another folder's file, a name that only starts alike) pass.
set -euo pipefail

script=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../tools/check-includes.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# put FILE LINE: writes LINE as the only content of FILE below the tree.
put() {
    mkdir -p "$tree/$(dirname "$1")"
    printf '%s\n' "$2" >"$tree/$1"
}

# expect OUTCOME NAME: runs the script; OUTCOME pass or fail, and on fail NAME must be listed.
expect() {
    local output status=0
    output=$("$script" "$tree" 2>&1) || status=$?
    if [[ $1 == pass && $status -ne 0 ]]; then
        echo "FAIL: expected a pass: $output"
        failures=$((failures + 1))
    elif [[ $1 == fail && ($status -eq 0 || $output != *"$2"*) ]]; then
        echo "FAIL: expected $2 to be named (status $status): $output"
        failures=$((failures + 1))
    fi
}

put src/core/common/Text.cpp '#include "core/common/Text.h"'
put src/core/photo/Export.cpp '#include "core/common/TextUtil.h"'
put src/core/music/Naming.cpp '// #include <QString> stays out: the core has no Qt'
put src/core/photo/Musical.cpp '#include "core/photo/musicbox.h"'
put src/cli/Main.cpp '#include "platform/Mounts.h"'
put src/gui/Window.cpp '#include <QWidget>'
put src/platform/Url.cpp '#include <QDesktopServices>'
expect pass ""

while IFS='|' read -r file line; do
    saved=$(mktemp)
    [[ -f $tree/$file ]] && cp "$tree/$file" "$saved"
    put "$file" "$line"
    expect fail "$file"
    if [[ -s $saved ]]; then cp "$saved" "$tree/$file"; else rm -f "$tree/$file"; fi
    rm -f "$saved"
    expect pass ""
done <<'CASES'
src/core/common/Text.cpp|#include <QString>
src/core/common/Image.h|  #  include <QtGui/QImage>
src/core/common/Log.cpp|#include <qglobal.h>
src/core/device/Device.cpp|#include "platform/Mounts.h"
src/core/device/Device.cpp|#include "../../platform/Mounts.h"
src/core/music/Loader.cpp|#include "gui/app/MainForm.h"
src/core/photo/Export.cpp|#include "core/music/Naming.h"
src/core/photo/Export.h|#include "music/Naming.h"
src/cli/Main.cpp|#include "gui/app/ProductInfo.h"
src/cli/Main.cpp|#include <QCoreApplication>
CASES

if ((failures > 0)); then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
