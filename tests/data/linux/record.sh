#!/usr/bin/env bash
# Records this machine's unified control-group hierarchy, as the collector
# reads it, into MACHINE/1 and, a second later, MACHINE/2 beside this
# script: the hierarchy's own files and those of the groups named (paths
# below it), or of every group below it when none is named, plus the mount
# table's cgroup lines and /proc/stat for the number of CPUs.
#   record.sh MACHINE HIERARCHY [GROUP...]
#   e.g. record.sh podman-host /sys/fs/cgroup/unified libpod_parent ...
#        record.sh systemd-host /sys/fs/cgroup
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
machine=$1
hierarchy=${2%/}
shift 2
snapshot() {
    local out="$here/$machine/$1"
    local below=${hierarchy#/}
    shift
    rm -rf "$out"
    mkdir -p "$out/proc/self" "$out/$below"
    grep ' - cgroup' /proc/self/mountinfo >"$out/proc/self/mountinfo"
    cp /proc/stat "$out/proc/stat"
    local dirs=() group file text
    for group in "$@"; do dirs+=("$out/$below/$group"); done
    mkdir -p "${dirs[@]}"
    # Read with the shell's own read, no program started for each file,
    # so that a snapshot takes a few milliseconds and not seconds.
    for group in "" "$@"; do
        for file in "$hierarchy/$group"/*; do
            # Regular files that can be read; cgroup.kill and the like cannot,
            # nor can a threaded group's cgroup.procs.
            [ -f "$file" ] && [ -r "$file" ] || continue
            text=
            IFS= read -r -d '' text 2>/dev/null <"$file" || true
            # Empty, or not to be read: only cat tells which.
            if [ -z "$text" ] && ! cat "$file" >/dev/null 2>&1; then continue; fi
            printf '%s' "$text" >"$out/$below/$group/${file##*/}"
        done
    done
}
groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
    # Every group, named as paths below the hierarchy (names may hold "\x2d").
    while IFS= read -r -d '' dir; do
        groups+=("${dir#"$hierarchy"/}")
    done < <(find "$hierarchy" -mindepth 1 -type d -print0 | sort -z)
fi
usec() { echo "${EPOCHREALTIME/./}"; }
# The second snapshot starts a second after the first did, so that each
# file is read a second after its first reading, however long one takes.
start=$(usec)
snapshot 1 "${groups[@]}"
took=$(($(usec) - start))
[ "$took" -lt 1000000 ] && sleep "$(printf '0.%06d' $((1000000 - took)))"
second=$(usec)
snapshot 2 "${groups[@]}"
echo "$((${#groups[@]} + 1)) groups; snapshots took $((took / 1000)) and" \
    "$((($(usec) - second) / 1000)) ms, started $(((second - start) / 1000)) ms apart" >&2
