#!/usr/bin/env bash
# Smoke test of the split_file driver: progress lines on standard output, failure texts on
# standard error and the exit status.
#   split_file_test.sh SPLIT_FILE MAKE_EXPORT
set -uo pipefail
split_file=$1
make_export=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs split_file on $1 with standard output sent to $2 and checks the status and the
# standard error (an extended regular expression; empty means it must be empty).
expect_run() {
  local path=$1 stdout=$2 want_status=$3 want_stderr=$4 status
  "$split_file" "$path" >"$stdout" 2>"$work/stderr"
  status=$?
  [ "$status" -eq "$want_status" ] || fail "$path: exit status $status, expected $want_status"
  if [ -z "$want_stderr" ]; then
    [ ! -s "$work/stderr" ] || fail "$path: unexpected standard error: $(cat "$work/stderr")"
  else
    grep -Eq "$want_stderr" "$work/stderr" ||
      fail "$path: standard error lacks /$want_stderr/: $(cat "$work/stderr")"
  fi
}

# Runs a command that must end a split with status 1 and the exact failure text $2 on standard
# error, its standard output going to $work/stdout.
expect_refused() {
  local what=$1 want=$2 status
  shift 2
  "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  [ "$status" -eq 1 ] || fail "$what: exit status $status, expected 1"
  grep -qx "$want" "$work/stderr" || fail "$what: standard error: $(cat "$work/stderr")"
}

# A small export of each layout ends up whole in one part, byte for byte.
for layout in line packed indented; do
  dir=$work/$layout
  mkdir "$dir"
  "$make_export" "$layout" 64K "$dir/ledger.xml" >/dev/null || fail "make_export $layout"
  expect_run "$dir/ledger.xml" "$dir/stdout" 0 ""
  printf '%s\n' "请稍后……正在计算文件大小……" "请稍后……正在生成第1个文件：ledger_1.xml" "完成" >"$dir/expected"
  cmp -s "$dir/stdout" "$dir/expected" || fail "$layout: progress lines: $(cat "$dir/stdout")"
  cmp -s "$dir/ledger.xml" "$dir/ledger_1.xml" || fail "$layout: ledger_1.xml differs from the input"
  [ ! -e "$dir/ledger_2.xml" ] || fail "$layout: unexpected second part"
done

# Failures: the failure text on standard error, status 1, nothing more on standard output.
expect_run "$work/missing.xml" "$work/stdout" 1 "^Failed to open input file"
[ ! -s "$work/stdout" ] || fail "missing input: progress was printed: $(cat "$work/stdout")"
[ ! -e "$work/missing_1.xml" ] || fail "missing input: a part file was created"

expect_run "$work/line/ledger.xml" /dev/full 1 "^failed to emit message"

# Past a file-size limit the job fails with the write's error, keeping what was written, instead
# of being killed by SIGXFSZ.
dir=$work/limited
mkdir "$dir"
"$make_export" line 4M "$dir/ledger.xml" >/dev/null || fail "make_export line 4M"
(ulimit -f 1000 && exec "$split_file" "$dir/ledger.xml") >"$dir/stdout" 2>"$dir/stderr"
status=$?
[ "$status" -eq 1 ] || fail "file-size limit: exit status $status, expected 1"
grep -qx "Failed to write XML event to output file: File too large" "$dir/stderr" ||
  fail "file-size limit: standard error: $(cat "$dir/stderr")"
[ "$(stat -c %s "$dir/ledger_1.xml")" -eq 1024000 ] || fail "file-size limit: the part does not hold what was written"
cmp -s -n 1024000 "$dir/ledger.xml" "$dir/ledger_1.xml" || fail "file-size limit: the part differs from the input"

# A FIFO as the input is refused at once rather than waited on.
mkfifo "$work/pipe.xml"
expect_refused "FIFO input" "Failed to open input file: not a regular file" timeout 20 "$split_file" "$work/pipe.xml"
[ ! -s "$work/stdout" ] || fail "FIFO input: progress was printed: $(cat "$work/stdout")"

# A part that another process holds locked, as every split does with the parts it writes, is
# refused before it is emptied: another split's parts are never mixed with this one's.
dir=$work/locked
mkdir "$dir"
printf '<r/>' >"$dir/data.xml"
printf 'another split is writing this' >"$dir/data_1.xml"
expect_refused "locked part" "Failed to create output file: another split is writing this part file" \
  flock "$dir/data_1.xml" "$split_file" "$dir/data.xml"
[ "$(cat "$dir/data_1.xml")" = "another split is writing this" ] || fail "locked part: the part was changed"
expect_run "$dir/data.xml" "$dir/stdout" 0 ""
[ "$(cat "$dir/data_1.xml")" = "<r/>" ] || fail "unlocked part: not written"

# Splits lock the files they read shared: an input that another process holds locked alone (as a
# split writing it as a part) is refused before anything is created, and a part that another
# process holds shared (as a split reading it as its input) before it is emptied.
printf 'being written' >"$dir/data_1.xml"
expect_refused "input locked alone" "Failed to open input file: another split is writing this file" \
  flock "$dir/data.xml" "$split_file" "$dir/data.xml"
[ "$(cat "$dir/data_1.xml")" = "being written" ] || fail "input locked alone: a part was written"
expect_refused "part locked shared" "Failed to create output file: another split is reading this file" \
  flock --shared "$dir/data_1.xml" "$split_file" "$dir/data.xml"
[ "$(cat "$dir/data_1.xml")" = "being written" ] || fail "part locked shared: the part was changed"

# An export that its program is still writing (here: half of it, a pause, the rest) is no
# success: the split fails, as the file ends inside its root or changes while it is read.
dir=$work/growing
mkdir "$dir"
"$make_export" line 4M "$dir/whole.xml" >/dev/null || fail "make_export line 4M"
(head -c 2000000 "$dir/whole.xml" && sleep 2 && tail -c +2000001 "$dir/whole.xml") >"$dir/ledger.xml" &
writer=$!
sleep 0.5
expect_run "$dir/ledger.xml" "$dir/stdout" 1 "^(XML syntax error at byte offset [0-9]+: the input ends inside <|Failed to read XML event from input file: the input file changed while it was split)"
! grep -q "^完成$" "$dir/stdout" || fail "export being written: reported done"
wait "$writer"

# A NUL byte quoted from the input is escaped, so the whole failure text reaches standard error.
printf '<r>\n<abc>t</abc\0>\n</r>\n' >"$work/nul.xml"
"$split_file" "$work/nul.xml" >/dev/null 2>"$work/stderr"
status=$?
[ "$status" -eq 1 ] || fail "NUL in a name: exit status $status, expected 1"
grep -Fqx 'XML syntax error at byte offset 10: end tag </abc\x00> does not match the open element <abc>' "$work/stderr" ||
  fail "NUL in a name: standard error: $(cat -v "$work/stderr")"

# No argument, or more than one: usage, status 2.
for args in "" "a.xml b.xml"; do
  # shellcheck disable=SC2086
  "$split_file" $args >/dev/null 2>"$work/stderr"
  status=$?
  [ "$status" -eq 2 ] || fail "arguments '$args': exit status $status, expected 2"
  grep -q "^usage: split_file PATH" "$work/stderr" || fail "arguments '$args': no usage text"
done

[ "$failures" -eq 0 ] && echo "split_file smoke test passed"
exit $((failures > 0))
