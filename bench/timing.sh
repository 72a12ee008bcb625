# Shared by the benchmark scripts (sourced): timing whole commands.
# They expect $work (a scratch folder) and $molven_exe to be set.

# min_time N CMD...: the least wall seconds of N runs, and the largest peak RSS in KiB.
min_time() {
  local n=$1; shift
  local i best="" peak=0 s m
  for ((i = 0; i < n; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/tv" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "fail 0"; return; }
    read -r s m < "$work/tv"
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$s; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

# rebuilds PATCH OLD NEW: applies with molven and compares; when it does
# not rebuild NEW, says why on standard error (molven's exit status and
# what it printed, or where the output differs), since a bare "does not
# rebuild" cannot be looked into once the scratch folder is gone.
rebuilds() {
  local rc=0
  rm -f "$work/out"
  (cd "$work" && "$molven_exe" -q "$1" "$2" "$work/out" >"$work/apply.log" 2>&1) || rc=$?
  if [ "$rc" != 0 ]; then
    echo "molven -q $1 $2 $work/out: exit $rc" >&2
    sed 's/^/  /' "$work/apply.log" >&2
    return 1
  fi
  cmp "$work/out" "$3" >&2
}
