# shellcheck shell=bash
# The shell side of start.py, for the scripts that run the program on a display of the
# on-screen table. Source this file, then:
#   screen_start ROW LOGS [CLIENTS]
#                              starts the row (logs in LOGS; the suite's own clients, which
#                              some rows need, in CLIENTS) and takes the program's
#                              environment into this shell
#   screen_ask COMMAND...      one command of start.py's; fails, saying why, unless it is ok
#   screen_wait_exit PID       waits up to 10 s for that program to end and sets
#                              screen_status to its status; fails if it is still running
#   screen_stop                stops the row and everything it started
screen_harness=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/start.py
screen_pid=

screen_start()
{
    local line
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    mkdir -p "$2"
    coproc screen_session {
        exec /usr/bin/python3 "$screen_harness" --logs "$2" ${3:+--clients "$3"} "$1" 2>>"$2/start.log"
    }
    screen_pid=$!
    screen_in=${screen_session[1]}
    screen_out=${screen_session[0]}
    while read -r line <&"$screen_out"; do
        [ "$line" = "# ready" ] && return 0
        # Only the environment is taken from it.
        if [[ $line =~ ^export\ [A-Za-z_][A-Za-z0-9_]*= ]]; then
            eval "$line"
        fi
    done
    echo "The display $1 did not start; see $2." >&2
    return 1
}

screen_ask()
{
    local answer
    echo "$*" >&"$screen_in"
    read -r answer <&"$screen_out"
    [ "${answer%% *}" = ok ] || { echo "$*: $answer" >&2; return 1; }
}

# screen_status is the result, for the scripts that source this file.
# shellcheck disable=SC2034
screen_wait_exit()
{
    screen_status=
    for _ in $(seq 100); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1" && screen_status=0 || screen_status=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}

screen_stop()
{
    [ -n "$screen_pid" ] || return 0
    exec {screen_in}>&-
    wait "$screen_pid" 2>/dev/null || true
    screen_pid=
}
