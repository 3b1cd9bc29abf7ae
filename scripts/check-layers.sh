#!/usr/bin/env bash
# Reads the includes of the product folders and checks them against the floors
# of docs/ARCHITECTURE.md ("Programs and folders"):
#   - a file includes only from its own floor or the floors below it;
#   - a program's folder includes no other program's folder;
#   - an engine file (a folder's top, not ui/, window/ or a program's main)
#     includes no widgets ("<folder>/ui/", "app/window/").
# Prints, per folder, the folders its files include, then every breach with
# its file and line; exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The floors come from the table of docs/ARCHITECTURE.md: its rows
# "| <floor> | `folder/`, `folder/` | ...". The features share one floor: the
# store's data manager declares their engines and records, and they read each
# other's records; the subsystem libraries say which of them link which.
FLOORS=$(sed -n -E 's/^\| ([0-9]+) \| (.*)/\1 \2/p' docs/ARCHITECTURE.md |
         awk '{ n = split($0, cell, "|"); f = $1; c = cell[1]; sub(/^[0-9]+ /, "", c)
                while (match(c, /`[a-z]+\/`/)) { print substr(c, RSTART + 1, RLENGTH - 3), f; c = substr(c, RSTART + RLENGTH) } }')
PROGRAMS_FLOOR=$(awk 'NF == 2 { print $2 }' <<<"$FLOORS" | sort -n | tail -1)

# The table matches the tree: every folder with a build file is on a floor
# (or is one of tests/, bench/, tools/), and every folder on a floor exists.
table_breaches=0
for d in $(git ls-files '*/CMakeLists.txt' | awk -F/ 'NF == 2 { print $1 }'); do
  case "$d" in tests|bench|tools) continue ;; esac
  if ! awk -v d="$d" '$1 == d { found = 1 } END { exit !found }' <<<"$FLOORS"; then
    echo "breach: $d/ is on no floor of docs/ARCHITECTURE.md"; table_breaches=$((table_breaches + 1))
  fi
done
for d in $(awk 'NF == 2 { print $1 }' <<<"$FLOORS"); do
  [ -d "$d" ] || { echo "breach: docs/ARCHITECTURE.md names $d/, which is no folder"; table_breaches=$((table_breaches + 1)); }
done

dirs=$(awk 'NF == 2 { print $1 }' <<<"$FLOORS")
specs=()
for d in $dirs; do specs+=("$d/*.cpp" "$d/*.h"); done

git grep -n -E '^#include "[a-z]+/' -- "${specs[@]}" |
awk -v floors="$FLOORS" -v programs="$PROGRAMS_FLOOR" -v earlier="$table_breaches" '
BEGIN {
    n = split(floors, lines, "\n")
    for (i = 1; i <= n; i++) if (split(lines[i], f, " ") == 2) { floor[f[1]] = f[2]; order[++count] = f[1] }
}
{
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    path = rest; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
    dir = file; sub(/\/.*/, "", dir)
    target = path; sub(/\/.*/, "", target)
    if (target != dir) uses[dir] = uses[dir] " " target
    if (target != dir) {
        if (!(target in floor)) breach(file ":" line " includes " path " from " target "/, which is no product folder")
        else if (floor[target] > floor[dir]) breach(file ":" line " includes " path " from a higher floor (" target "/)")
        else if (floor[dir] == programs && floor[target] == programs) breach(file ":" line " includes " path " from another program (" target "/)")
    }
    rel = substr(file, length(dir) + 2)
    if (rel !~ /^(ui|window|program)\// && rel != "main.cpp" && path ~ /(\/ui\/|^app\/window\/)/)
        breach(file ":" line " is engine code but includes the widgets " path)
}
function breach(text) { breaches[++nb] = "breach: " text }
END {
    for (i = 1; i <= count; i++) {
        d = order[i]; split(uses[d], u, " "); delete seen; list = ""
        for (k in u) seen[u[k]] = 1
        for (j = 1; j <= count; j++) if (order[j] in seen) list = list " " order[j]
        for (k in seen) if (!(k in floor)) list = list " " k
        printf "%-11s floor %d  includes:%s\n", d "/", floor[d], (list == "" ? " (nothing)" : list)
    }
    for (i = 1; i <= nb; i++) print breaches[i]
    nb += earlier
    if (nb > 0) { print nb " breach(es)"; exit 1 }
    print "no breach"
}'
