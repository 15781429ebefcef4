# Script code: its exit 2 would close an interactive shell.
if is_valid_id "$id"; then
    echo "accepted"
else
    case $? in
    1) echo "rejected" ;;
    *) echo "cannot check the ID" >&2; exit 2 ;;
    esac
fi
