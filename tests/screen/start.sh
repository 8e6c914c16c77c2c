# shellcheck shell=bash
# The shell side of start.py, for the scripts that run the program on a display of the
# on-screen table. Source this file, then:
#   screen_start ROW LOGS [CLIENTS]
#                              starts the row (logs in LOGS; the suite's own clients, which
#                              some rows need, in CLIENTS) and takes its environment into
#                              this shell
#   screen_ask COMMAND ARG...  one command of start.py's, each argument quoted for it; sets
#                              screen_answer to what follows "ok", and fails, saying why,
#                              unless the answer is ok
#   screen_stop                stops the row and every program it started
# The harness runs on SCREEN_PYTHON, by default the first python3 on the PATH that has its
# modules (as the build looks for one): a user's own python3 may come first without them.
screen_harness=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/start.py
screen_python()
{
    local candidate
    if [ -n "${SCREEN_PYTHON:-}" ]; then
        echo "$SCREEN_PYTHON"
        return
    fi
    while IFS= read -r candidate; do
        if "$candidate" -c 'import pytest, PIL, Xlib' 2>/dev/null; then
            echo "$candidate"
            return
        fi
    done < <(type -ap python3)
    echo python3
}
# The script that sourced this file, as its messages name it: script/run, tests/installed.sh.
screen_script=$(basename "$(dirname "$0")")/$(basename "$0")
screen_pid=

screen_start()
{
    local line
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
    mkdir -p "$2"
    coproc screen_session {
        exec "$(screen_python)" "$screen_harness" --logs "$2" ${3:+--clients "$3"} "$1" 2>>"$2/start.log"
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
    echo "$screen_script: the display $1 did not start; see $2." >&2
    return 1
}

# screen_answer is the result, for the scripts that source this file.
# shellcheck disable=SC2034
screen_ask()
{
    local answer
    printf '%q ' "$@" >&"$screen_in"
    echo >&"$screen_in"
    read -r answer <&"$screen_out"
    [ "${answer%% *}" = ok ] || { echo "$screen_script: $*: $answer" >&2; return 1; }
    screen_answer=${answer#ok}
    screen_answer=${screen_answer# }
}

screen_stop()
{
    [ -n "$screen_pid" ] || return 0
    exec {screen_in}>&-
    wait "$screen_pid" 2>/dev/null || true
    screen_pid=
}
