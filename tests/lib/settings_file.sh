# The settings file as the tests write and compare it: server|user|password|,
# the flag byte, the interval byte (a check every INTERVAL + 1 minutes) and
# "||". Sourced by the shell tests; tty and x11 have it through
# screen_cases.sh.

# The flag byte's bits, named for the settings dialog's check boxes.
MSGBOX=0x01 AUTOEXIT=0x02 NEWONLY=0x04 ERRORS=0x08 QUIET=0x10 PORT109=0x20 ALTPOINT=0x40 QUERYCURSOR=0x80
DEFAULTS=$((MSGBOX | AUTOEXIT | NEWONLY | QUERYCURSOR))  # a settings dialog's first time

# settings_bytes SERVER USER PASSWORD FLAGS INTERVAL writes the file's bytes;
# FLAGS is an expression of the names above ('DEFAULTS|QUIET', 0), INTERVAL
# a decimal number.
settings_bytes() {
    printf '%s|%s|%s|%b%b||' "$1" "$2" "$3" "\\x$(printf %02x $(($4)))" "\\x$(printf %02x $((10#$5)))"
}
hex() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
record() { settings_bytes "$@" | hex; }  # as hex, to compare with hex < FILE
