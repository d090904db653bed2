#!/usr/bin/env bash
# Builds the example game's tapes with the kit, one for each tape profile, and
# proves on the emulated Spectrum that they load and start the game.
#
#   examples/build.sh [BUILD_DIR]
#
# BUILD_DIR is the kit's build directory (default: the build/ folder next to
# this one). Everything is written to BUILD_DIR/example/; the tapes are
# BUILD_DIR/example/game.tzx, game_fast.tzx and game_digital.tzx.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=$build/example

tool() {
    local path=$build/$1
    if [[ ! -x $path ]]; then
        echo "build.sh: $path is missing: build the kit first" >&2
        exit 1
    fi
    echo "$path"
}
tilefold=$(tool tilefold/tilefold)
tapeloom=$(tool tapeloom/tapeloom)
loompack=$(tool packer/loompack)
tool packer/exoopt >/dev/null
loomcheck=$(tool loomcheck/loomcheck)
loomimage=$(tool loomimage/loomimage)

rm -rf "$work"
mkdir -p "$work/sprites"
cd "$work"

# Each sprite sheet and the size of its frames in pixels.
sprites=(
    "ship 16 16"
    "alien 16 8"
    "star 8 8"
)
echo "== Sprites and loading screen from pictures"
for sprite in "${sprites[@]}"; do
    read -r name width height <<<"$sprite"
    "$loomimage" png2sev "$here/sprites/$name.png" "sprites/$name.sev" \
        --cell-width "$width" --cell-height "$height"
done
"$loomimage" png2scr "$here/screen.png" screen.scr

echo "== Level data"
python3 "$here/make_level.py" level.bin

echo "== tilefold"
(cd sprites && "$tilefold")
cp sprites/labels.asm sprites/data.asm .

echo "== pasmo"
cp "$here/game.asm" "$here/game.tpl" .
pasmo --bin game.asm game.bin game.sym

# One template, three tapes: the standard profile (every player and ROM), the
# fast one (a real cassette) and the digital one (a PC, phone or tape emulator
# as the source). The fast profiles pack in the quick format, which only the
# kit's loompack writes.
tapes=(game.tzx game_fast.tzx game_digital.tzx)
echo "== tapeloom"
PACKER=$loompack PATH=$build/packer:$PATH "$tapeloom" -i game.tpl -o game.tzx -n GAME
PACKER=$loompack PATH=$build/packer:$PATH "$tapeloom" -i game.tpl -o game_fast.tzx -n GAME -p fast
PACKER=$loompack PATH=$build/packer:$PATH "$tapeloom" -i game.tpl -o game_digital.tzx -n GAME -p digital

# Both machines run the game on until its main loop turns the ship over for the
# first time: by then it has paged RAM bank 1 in, painted the map, drawn every
# sprite of the level data and run 16 frames on the frame interrupt.
symbol() { printf '%d' "0x$(awk -v s="$1" '$1 == s { sub(/H$/, "", $3); print $3 }' game.sym)"; }
start=$(symbol start)
ship_turn=$(symbol ship_turn)
echo "== tzxlist"
for tape in "${tapes[@]}"; do
    if ! tzxlist "$tape" >tzxlist.txt || grep -q FAIL tzxlist.txt; then
        cat tzxlist.txt
        echo "build.sh: tzxlist does not list $tape cleanly" >&2
        exit 1
    fi
    echo "$tape: $(grep "Total tape duration" tzxlist.txt)"
done

echo "== loomcheck, 128K"
"$loomcheck" --machine 128 --until "$ship_turn" --dump 49152:16 game.tzx
echo "== loomcheck, 48K"
"$loomcheck" --machine 48 --until "$ship_turn" game.tzx
# The fast and digital tapes the same way; their reports are kept beside them
# and shown whole only when a tape does not load.
for tape in game_fast.tzx game_digital.tzx; do
    for machine in 128 48; do
        report=loomcheck-${tape%.tzx}-${machine}k.txt
        echo "== loomcheck, $tape, ${machine}K"
        if ! "$loomcheck" --machine "$machine" --until "$ship_turn" "$tape" >"$report"; then
            cat "$report"
            echo "build.sh: $tape does not load on the ${machine}K" >&2
            exit 1
        fi
        grep "Last jump reached" "$report"
        tail -n 1 "$report"
    done
done

echo "== Tape time"
python3 "$here/tape_time.py" game.tzx standard.tzx screen.scr:16384 level.bin:49152 game.bin:24576
python3 "$here/tape_time.py" --blocks "${tapes[@]}" standard.tzx
echo "Tapes: $work/game.tzx, game_fast.tzx, game_digital.tzx (game entry $start)"
