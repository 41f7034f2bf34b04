#!/bin/sh
# Every shell script of the tree is POSIX sh, clean under shellcheck: the
# *.sh files and the files that start with a shell's #! line in scripts/,
# fuzz/, bench/, tests/ and .ci/. A script that is run starts with #!/bin/sh;
# one that is only sourced needs no #! line. Fails on any finding.
set -eu
cd "$(dirname "$0")/.."

status=0
files=$(find scripts fuzz bench tests .ci -type f | sort)
set --
while read -r file; do
    first=$(head -n 1 "$file")
    case $file in
        *.sh) ;;
        *) case $first in '#!'*sh | '#!'*'sh '*) ;; *) continue ;; esac ;;
    esac
    if [ -x "$file" ] && [ "$first" != "#!/bin/sh" ]; then
        echo "$file: starts with '$first', not #!/bin/sh"
        status=1
    fi
    set -- "$@" "$file"
done <<EOF
$files
EOF
shellcheck -s sh "$@" || status=1
[ "$status" -eq 0 ] && echo "shell scripts: $# clean under shellcheck -s sh"
exit "$status"
