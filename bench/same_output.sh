#!/usr/bin/env bash
# Shows that a change of shape changed no output: every strandview-cli
# command on every stream of a folder, by two builds, compared byte for
# byte (standard output, standard error with diagnostic lines, exit status
# and written files). Usage: bench/same_output.sh OLD_CLI NEW_CLI STREAM_DIR
set -uo pipefail
old=${1:?usage: same_output.sh OLD_CLI NEW_CLI STREAM_DIR}
new=${2:?usage: same_output.sh OLD_CLI NEW_CLI STREAM_DIR}
dir=${3:?usage: same_output.sh OLD_CLI NEW_CLI STREAM_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0 runs=0
run() { # name, args... (OUT in an argument is the output file)
  local name=$1
  shift
  for side in old new; do
    local cli=$old
    [ "$side" = new ] && cli=$new
    local args=("${@//OUT/$work/$side.out}")
    rm -f "$work/$side.out"
    "$cli" "${args[@]}" >"$work/$side.stdout" 2>"$work/$side.stderr"
    echo "exit $?" >>"$work/$side.stdout"
    [ -e "$work/$side.out" ] && cat "$work/$side.out" >>"$work/$side.stdout"
  done
  runs=$((runs + 1))
  if ! cmp -s "$work/old.stdout" "$work/new.stdout" || ! cmp -s "$work/old.stderr" "$work/new.stderr"; then
    differ=$((differ + 1))
    echo "differs: $name"
  fi
}
for s in "$dir"/*.m2v "$dir"/*.mpv "$dir"/*.m1v "$dir"/*.ts "$dir"/*.m2ts "$dir"/*.vob "$dir"/*.mpg; do
  [ -e "$s" ] || continue
  n=$(basename "$s")
  picture=$("$new" packets "$s" | awk -F'\t' '$3 == "PICTURE_START_CODE" { n++; if (n == 2) { print $1; exit } }')
  run "$n info" info "$s"
  run "$n info --json" info "$s" --json
  run "$n packets" packets "$s"
  run "$n packets --json" packets "$s" --json
  run "$n pictures --json" pictures "$s" --json
  run "$n headers" headers "$s" 0 --json
  run "$n headers picture" headers "$s" "$picture"
  run "$n slice" slice "$s" "$picture" -1
  run "$n slice --json" slice "$s" "$picture" 0 --json
  run "$n macroblocks" macroblocks "$s" "$picture" --json
  run "$n hexdump" hexdump "$s" 0 --lines 64
  run "$n check" check "$s"
  run "$n check --json" check "$s" --json
  run "$n picture" picture "$s" 3 --yuv OUT
  run "$n compare" compare "$s" "$s" --json
  for method in rd rank; do
    for threads in 1 2; do
      run "$n transrate $method $threads" transrate --method "$method" --threads "$threads" --bitrate 1000000 "$s" OUT
    done
  done
done
echo "$((runs - differ)) same, $differ different"
[ "$differ" -eq 0 ]
