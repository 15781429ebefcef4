# Returns 0 for a valid ID, 1 for a not-valid one (so too the
# empty ID, which the program calls valid), 2 for no verdict.
is_valid_id() (
    \eval "${ZSH_VERSION+set -o posixbuiltins}"
    case ${KSH_VERSION-} in
    *93*) ! \typeset -f command >/dev/null || \exit 2 ;;
    *) \unset -f command ;;
    esac
    blanks=$(\command printf ' \t\n\v\f\r')
    case $1 in '' | *[-\\"$blanks"]*) \command exit 1 ;; esac
    case $(\command echo "$1" | \command userid-check) in
    'Enter a user ID: valid') \command exit 0 ;;
    'Enter a user ID: not valid') \command exit 1 ;;
    *) \command exit 2 ;;
    esac
)
