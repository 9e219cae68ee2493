#!/usr/bin/env bash
# Records this machine's unified control-group hierarchy, as the collector
# reads it, into ./1 and, a second later, ./2: the hierarchy's own files and
# those of the groups named (paths below it), plus the mount table's cgroup
# lines and /proc/stat for the number of CPUs.
#   record.sh HIERARCHY GROUP...    e.g. record.sh /sys/fs/cgroup/unified libpod_parent ...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
hierarchy=$1
shift
snapshot() {
    local out="$here/$1"
    local below=${hierarchy#/}
    rm -rf "$out"
    mkdir -p "$out/proc/self" "$out/$below"
    grep ' - cgroup' /proc/self/mountinfo >"$out/proc/self/mountinfo"
    cp /proc/stat "$out/proc/stat"
    for group in "" "$@"; do
        mkdir -p "$out/$below/$group"
        for file in "$hierarchy/$group"/*; do
            # Regular files that can be read; cgroup.kill and the like cannot.
            [ -f "$file" ] && [ -r "$file" ] || continue
            cat "$file" >"$out/$below/$group/$(basename "$file")" 2>/dev/null ||
                rm -f "$out/$below/$group/$(basename "$file")"
        done
    done
}
snapshot 1 "$@"
sleep 1
snapshot 2 "$@"
