#!/usr/bin/env bash
# On-screen tests of the real program: a private X server with openbox and xcompmgr over a
# pure blue desktop, driven with synthetic X input and read back from the screen.
#   tests/e2e.sh EXECUTABLE OUTPUT_DIR
# Screenshots, logs and the two pictures of the README stay in OUTPUT_DIR.
set -uo pipefail

executable=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../script/xsession
source "$here/../script/xsession"

rm -rf "$out" && mkdir -p "$out"
XSESSION_LOGS=$out/logs
trap 'app_stop; xsession_stop' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1: expected $2, saw $3"; }
expect() { [ "$2" = "$3" ] && pass "$1" || fail "$1" "$2" "$3"; }

# The picture's colour (100,255,100) at alpha 150 over the toolkit's opaque window
# background (239,239,239), and over the blue desktop.
opaque="157 248 157"
overBlue="59 150 164"
tolerance=4

near()
{
    local a b
    read -r -a a <<<"$1"
    read -r -a b <<<"$2"
    [ ${#b[@]} -eq 3 ] || return 1
    local i d
    for i in 0 1 2; do
        d=$((a[i] - b[i]))
        [ ${d#-} -le $tolerance ] || return 1
    done
}

# window_pixel X Y: takes a screenshot into $out/poll.png and prints "r g b" of the pixel at
# window coordinates X,Y.
window_pixel()
{
    app_geometry
    screen_shot "$out/poll.png"
    pixel "$out/poll.png" $((app_x + $1)) $((app_y + $2))
}

# expect_colour NAME X Y "R G B": polls the screen for a second or two until the pixel at
# window coordinates X,Y matches; on failure the screenshot stays as NAME.png.
expect_colour()
{
    local name=$1 x=$(($2)) y=$(($3)) want=$4 seen file=$out/poll.png i
    for i in $(seq 15); do
        seen=$(window_pixel "$x" "$y")
        if near "$want" "$seen"; then
            rm -f "$file"
            pass "$name"
            return 0
        fi
        sleep 0.1
    done
    mv "$file" "$out/${name//[^A-Za-z0-9]/_}.png"
    fail "$name" "($want) at $x,$y" "($seen)"
    return 1
}

alive() { kill -0 "$app_pid" 2>/dev/null && echo running || echo ended; }

expect_exit()
{
    if app_wait_exit 10; then
        expect "$1" 0 "$app_status"
    else
        fail "$1" "exit within 10 s" "still running"
        app_stop
    fi
}

position() { app_geometry && echo "$app_x,$app_y"; }

button_shot()
{
    screen_shot "$out/poll.png"
    window_crop "$out/poll.png" "$1" 10 170 380 20
}

# The middle of the button's caption, clear of the button's frame and corners, which turn
# translucent with the switch whatever the caption says.
caption_shot()
{
    screen_shot "$out/poll.png"
    window_crop "$out/poll.png" "$1" 60 174 280 12
}

# expect_colour_stays NAME X Y "R G B": the pixel keeps the colour for half a second.
expect_colour_stays()
{
    local name=$1 x=$(($2)) y=$(($3)) want=$4 seen file=$out/poll.png i
    for i in $(seq 5); do
        seen=$(window_pixel "$x" "$y")
        if ! near "$want" "$seen"; then
            mv "$file" "$out/${name//[^A-Za-z0-9]/_}.png"
            fail "$name" "($want) at $x,$y throughout" "($seen)"
            return 1
        fi
        sleep 0.1
    done
    pass "$name"
}

# The three kinds of area whose colour the switch changes, in window coordinates.
areas=("bare picture:395 100" "group box 1:100 80" "group box 2:300 80")
# expect_areas PREFIX "R G B": every area shows the colour.
expect_areas()
{
    local area x y
    for area in "${areas[@]}"; do
        read -r x y <<<"${area#*:}"
        expect_colour "$1: ${area%%:*}" "$x" "$y" "$2"
    done
}

differ() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" != 0 ]; }

# drag X Y DX DY: a left-button drag from window coordinates X,Y by DX,DY.
drag()
{
    app_geometry
    local sx=$((app_x + $1)) sy=$((app_y + $2))
    pointer_to $sx $sy
    xdotool mousedown 1 \
        mousemove --sync $((sx + $3 / 2)) $((sy + $4 / 2)) \
        mousemove --sync $((sx + $3)) $((sy + $4)) sleep 0.2 mouseup 1
    sleep 0.3
}

xsession_start || exit 1
hsetroot -solid '#0000ff' >/dev/null

echo "--- the window as the window manager sees it"
app_start "$executable" || exit 1
app_geometry
expect "window size" "400x200" "${app_width}x${app_height}"
hints=$(xprop -id "$app_window" WM_NORMAL_HINTS)
expect "minimum size hint" "400 by 200" "$(sed -n 's/.*minimum size: //p' <<<"$hints")"
expect "maximum size hint" "400 by 200" "$(sed -n 's/.*maximum size: //p' <<<"$hints")"
expect "no decorations" "0, 0, 0, 0" "$(xprop -id "$app_window" _NET_FRAME_EXTENTS | sed 's/.*= //')"
xprop -id "$app_window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE \
    && pass "kept above others" || fail "kept above others" "_NET_WM_STATE_ABOVE" "$(xprop -id "$app_window" _NET_WM_STATE)"
expect "native surface with an alpha channel" 32 "$(xwininfo -id "$app_window" | awk '/Depth:/ {print $2}')"

xlogo -geometry "600x400+$((app_x - 50))+$((app_y - 50))" >/dev/null 2>&1 &
xlogo_pid=$!
xsession_pids+=("$xlogo_pid")
sleep 1
xlogo_window=$(timeout 10 xdotool search --sync --onlyvisible --class xlogo | head -n 1)
xdotool windowraise "$xlogo_window" windowactivate "$xlogo_window" 2>/dev/null
sleep 0.5
expect_colour "still above a window raised over it" 395 100 "$opaque"
stop_child "$xlogo_pid"
sleep 0.3

echo "--- the switch"
expect_areas "before the switch, opaque" "$opaque"
caption_shot "$out/caption-before.png"
before=$(position)
xev -id "$app_window" -event structure -event property >"$out/logs/xev.log" 2>&1 &
xev_pid=$!
xsession_pids+=("$xev_pid")
# The listener is listening once it reports a property change of the window's.
for i in $(seq 100); do
    xprop -id "$app_window" -f _VELLUMBRA_PROBE 8s -set _VELLUMBRA_PROBE "$i"
    grep -q PropertyNotify "$out/logs/xev.log" && break
    sleep 0.05
done
grep -q PropertyNotify "$out/logs/xev.log" && pass "structure listener listening" \
    || fail "structure listener listening" "a PropertyNotify" "none"
app_geometry
pointer_to $((app_x + 395)) $((app_y + 100))
xdotool mousedown 3
expect_colour_stays "right button pressed, not yet released: no switch" 395 100 "$opaque"
xdotool mouseup 3
expect_areas "after the switch, the desktop shows through" "$overBlue"
caption_shot "$out/caption-after.png"
differ "$out/caption-before.png" "$out/caption-after.png" \
    && pass "button caption changed" || fail "button caption changed" "a different caption" "the same pixels"
stop_child "$xev_pid"
expect "no unmap during the switch" 0 "$(grep -c UnmapNotify "$out/logs/xev.log")"
expect "same place after the switch" "$before" "$(position)"
expect "same size after the switch" "400x200" "${app_width}x${app_height}"
expect "same native window after the switch" "$app_window" "$(xdotool search --onlyvisible --pid "$app_pid" | tr '\n' ' ' | sed 's/ $//')"
expect "first activation keeps it running" running "$(alive)"
# A full repaint (here after the window is mapped again) must not lay the picture over
# the previous frame.
xdotool windowunmap --sync "$app_window" windowmap --sync "$app_window"
sleep 0.5
expect_colour "after a full repaint: still the picture over the desktop" 395 100 "$overBlue"
app_activate button
expect_exit "release, then button: exit status"

echo "--- every route and order ends on the second activation"
for order in "button button" "button release" "release release"; do
    read -r first second <<<"$order"
    app_start "$executable" || exit 1
    if [ "$first" = button ]; then
        # The button switches on its click, not on its press.
        app_geometry
        pointer_to $((app_x + 200)) $((app_y + 180))
        xdotool mousedown 1
        expect_colour_stays "$first, then $second: button held down, no switch" 395 100 "$opaque"
        xdotool mouseup 1
        expect_colour "$first, then $second: button clicked, switched" 395 100 "$overBlue"
    else
        app_activate "$first"
    fi
    sleep 0.5
    expect "$first, then $second: first activation keeps it running" running "$(alive)"
    app_activate "$second"
    expect_exit "$first, then $second: exit status"
done

echo "--- other input changes nothing, dragging moves"
app_start "$executable" || exit 1
start=$(position)
app_click 395 100 2
app_click 300 80 2
app_click 200 180 2
app_click 395 100 1
app_click 100 80 1
sleep 0.5
expect "middle and left clicks off the button: same place" "$start" "$(position)"
expect_colour "middle and left clicks off the button: still opaque" 395 100 "$opaque"
expect "middle and left clicks off the button: still running" running "$(alive)"

dx=60
dy=40
for point in "bare picture:395 100" "group box 1:100 80" "group box 2:300 80"; do
    name=${point%%:*}
    read -r x y <<<"${point#*:}"
    app_geometry
    want="$((app_x + dx)),$((app_y + dy))"
    drag "$x" "$y" $dx $dy
    expect "drag over $name moves by the mouse's movement" "$want" "$(position)"
    dx=$((-dx))
done

before=$(position)
app_geometry
pointer_to $((app_x + 395)) $((app_y + 100))
xdotool mousedown 1 sleep 0.1 mousedown 3 \
    mousemove --sync $((app_x + 345)) $((app_y + 150)) sleep 0.3
expect "left and right held: no move" "$before" "$(position)"
xdotool mouseup 3
expect_colour "left and right held, right released: switched" 395 100 "$overBlue"
xdotool mouseup 1
expect "left and right held, right released: still running" running "$(alive)"
app_activate release
expect_exit "drags, then release: exit status"

echo "--- a seeded storm of real X input, none of it an activation"
# Left and middle presses, releases and moves over the picture, the group boxes and around
# the window, never a release over the button: the window may be dragged about, but must
# keep its size, stay opaque and keep running.
seed=${VELLUMBRA_STORM_SEED:-20261221}
RANDOM=$seed
echo "X storm seed $seed (replay with VELLUMBRA_STORM_SEED=$seed)"
app_start "$executable" || exit 1
held=()
for step in $(seq 300); do
    app_geometry
    # Drags can carry the window off the screen, out of the pointer's reach: bring it back.
    if [ ${#held[@]} -eq 0 ] && { [ $app_x -lt 0 ] || [ $app_y -lt 0 ] || [ $app_x -gt 624 ] || [ $app_y -gt 568 ]; }; then
        xdotool windowmove --sync "$app_window" 312 284
        app_geometry
    fi
    x=$((app_x - 40 + RANDOM % 480))
    y=$((app_y - 40 + RANDOM % 200))
    case $((RANDOM % 4)) in
    0 | 1) xdotool mousemove $x $y ;;
    2)
        button=$((RANDOM % 2 ? 1 : 2))
        [[ " ${held[*]} " == *" $button "* ]] || { xdotool mousedown $button; held+=("$button"); }
        ;;
    3) [ ${#held[@]} -gt 0 ] && { xdotool mouseup "${held[-1]}"; unset 'held[-1]'; } ;;
    esac
    [ "$(alive)" = running ] || break
done
for button in "${held[@]}"; do xdotool mouseup "$button"; done
xdotool windowmove --sync "$app_window" 312 284
sleep 0.3
expect "X storm of $step steps: still running" running "$(alive)"
app_geometry
expect "X storm: size kept" "400x200" "${app_width}x${app_height}"
expect_colour "X storm: still opaque" 395 100 "$opaque"
app_activate release
app_activate release
expect_exit "X storm, then release, release: exit status"

echo "--- toolkit options, the window manager's close command, and an outside destroy"
for style in Fusion Windows; do
    app_start "$executable" -style "$style" || exit 1
    button_shot "$out/style-$style.png"
    wmctrl -i -c "$app_window"
    expect_exit "-style $style, closed by the window manager: exit status"
done
differ "$out/style-Fusion.png" "$out/style-Windows.png" \
    && pass "-style Fusion and -style Windows draw the button differently" \
    || fail "-style Fusion and -style Windows draw the button differently" "different buttons" "the same pixels"

# xdotool's windowclose destroys the window outright (XDestroyWindow), as a misbehaving
# client might: the program must not live on without a window.
app_start "$executable" || exit 1
xdotool windowclose "$app_window"
expect_exit "destroyed by another client: exit status"

echo "--- pictures over a patterned desktop"
desktop_pattern
app_start "$executable" || exit 1
app_pictures "$out"
app_activate release
expect_exit "pictures: exit status"

echo "--- a display with neither window manager nor compositor"
xsession_stop
xsession_start --bare || exit 1
hsetroot -solid '#0000ff' >/dev/null
app_start "$executable" || exit 1
app_geometry
want="$((app_x + 60)),$((app_y + 40))"
drag 395 100 60 40
expect "bare display: drag moves by the mouse's movement" "$want" "$(position)"
# Without a window manager nothing keeps the window above one mapped later.
xlogo -geometry "600x400+$((app_x - 50))+$((app_y - 50))" >/dev/null 2>&1 &
xlogo_pid=$!
xsession_pids+=("$xlogo_pid")
timeout 10 xdotool search --sync --onlyvisible --class xlogo >/dev/null
near "$opaque" "$(window_pixel 395 100)" \
    && fail "bare display: a window mapped later covers it" "xlogo over the picture" "the picture" \
    || pass "bare display: a window mapped later covers it"
stop_child "$xlogo_pid"
app_activate release
# Nothing blends the picture with the desktop: the screen shows its premultiplied colour.
expect_colour "bare display: after the switch the picture is unblended" 395 100 "59 150 59"
expect "bare display: first activation keeps it running" running "$(alive)"
app_activate release
expect_exit "bare display: exit status"

# A sanitizer build reports through the program's error output; any report is a failure.
expect "sanitizer reports from the program" 0 \
    "$(grep -cE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$XSESSION_LOGS/app.log")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
