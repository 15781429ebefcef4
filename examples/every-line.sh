# Prints "N: valid" or "N: not valid" for line N, or fails with 2.
(
\eval "${ZSH_VERSION+set -o posixbuiltins}"
case ${KSH_VERSION-} in
*93*) ! \typeset -f command >/dev/null || \exit 2 ;;
*) \unset -f command ;;
esac
cr=$(\command printf '\r') odd='\000\t\v\f \\\200-\377'
{
    { LC_ALL=C \command tr "$odd" '[-*]' <ids.txt ||
        \command echo >&3; } |
    while IFS= \command read -r id || \command test -n "$id"; do
        case $id in
        '' | *-* | "$cr" | *"$cr"?*)
            \command echo 'Enter a user ID: not valid' ;;
        *) \command echo "$id" | \command userid-check ||
            \command echo ;;
        esac
    done
} 3>&1 | \command awk '/^Enter a user ID: (not )?valid$/ {
        print NR ": " substr($0, 18); next }
    { print "cannot check the IDs" >"/dev/stderr"; exit 2 }'
)
