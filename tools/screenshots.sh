#!/usr/bin/env bash
# tools/screenshots.sh [BIN_DIR]: makes the sample devices, opens the window on them under a
# virtual X server, drives it with the mouse (xdotool) and writes the README's pictures:
#   docs/screenshots/music-view.png   the classic sample iPod: "Music" chosen, two rows unchecked,
#                                     sorted by artist
#   docs/screenshots/photo-view.png   the simulated sample iPhone: the camera roll with its previews
# BIN_DIR defaults to build/bin (./run build makes it). Needs xvfb-run, xdotool and ImageMagick.
set -euo pipefail

root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
out=$root/docs/screenshots

for tool in xvfb-run xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (./run setup installs it)" >&2; exit 1; }
done
for program in melodrift melodrift-sample; do
    [[ -x $bin/$program ]] || { echo "screenshots: no $bin/$program; run ./run build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/melodrift-sample" "$work/devices" >/dev/null
mkdir -p "$out"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
# inside.sh BIN DEVICE SHOT PRODUCT: opens the window on DEVICE, picks PRODUCT in the chooser
# (music or photo), runs the steps of that view and writes SHOT cropped to the window.
set -euo pipefail
bin=$1 device=$2 shot=$3 product=$4

# Waits up to 10 s for a visible window named $1 and prints its id.
wait_window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    echo "screenshots: no window \"$1\"" >&2
    return 1
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

"$bin/melodrift" --device "$device" &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT

# The product chooser comes first; its rows' "Open" buttons sit at the right.
chooser=$(wait_window "Select the Product")
if [[ $product == music ]]; then
    click "$chooser" 433 43
else
    click "$chooser" 433 113
fi
window=$(wait_window " - Melodrift")
sleep 2

if [[ $product == music ]]; then
    click "$window" 64 85     # the "Music" source
    click "$window" 263 104   # uncheck the second and the fourth row
    click "$window" 263 144
    click "$window" 510 63    # sort by artist
else
    click "$window" 70 95     # the camera roll, whose previews load now
    sleep 2
fi
# Away from the window, so that no hover highlight shows.
xdotool mousemove 1 1
sleep 0.5

eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root "$shot.full.png"
convert "$shot.full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
rm -f "$shot.full.png"
INSIDE

run_inside() {
    XDG_CONFIG_HOME=$work/config xvfb-run -a -s "-screen 0 1280x800x24" \
        bash "$work/inside.sh" "$bin" "$1" "$2" "$3"
}

run_inside "$work/devices/classic" "$out/music-view.png" music
run_inside "sim:$work/devices/ios" "$out/photo-view.png" photo
echo "screenshots: wrote $out/music-view.png and $out/photo-view.png"
