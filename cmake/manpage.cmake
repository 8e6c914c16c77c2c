# Writes the manual page of a program from its --help and --version, compressed for
# installation:
#   cmake -DPROGRAM=... -DHELP2MAN=... -DGZIP=... -DSUMMARY=... -DOUTPUT=page.1 -P manpage.cmake
# leaves page.1.gz. The page takes only the first line of --version, the program and its
# version; the rest names the toolkit of the machine that built it, which need not be the
# one the installed program finds.

# Both options answer without a display; a program that needed one would fail here.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})

execute_process(COMMAND "${PROGRAM}" --version
    OUTPUT_VARIABLE version
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --version failed: ${status}")
endif()
string(REGEX MATCH "^[^\n]+" versionLine "${version}")

execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${SUMMARY}"
        "--version-string=${versionLine}" "--output=${OUTPUT}" "${PROGRAM}"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GZIP}" -9nf "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
