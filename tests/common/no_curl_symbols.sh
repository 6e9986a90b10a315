#!/usr/bin/env bash
# The programs load libcurl on the first request and call it through a table of their own:
# none of them defines, exports or refers to a libcurl name (curl_...), which would clash with
# the library's own or bind to a libcurl at start.
set -euo pipefail
status=0
for program in "$@"; do
    names=$( { nm --debug-syms "$program"; nm --dynamic "$program"; } |
        awk '{ print $NF }' | grep -E '^curl_' | sort -u || true)
    if [ -n "$names" ]; then
        echo "$program carries libcurl names:" $names
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "no curl_ symbol in $*"
exit "$status"
