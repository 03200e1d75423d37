#!/usr/bin/env bash
# icvconv under bad conditions, each run bounded by timeout: empty and
# 1-3 byte inputs, a directory, an unreadable and a truncated file, random
# bytes, output to /dev/full, to a closed descriptor, to a pipe whose
# reader has gone, past a file size limit and to /dev/stdout on a deleted
# file (in a private /dev). Every run must end with its documented status
# and message, never hang or die by a signal (but SIGXFSZ past the limit),
# and -o must leave no file behind when a run fails. In a cross build
# icvconv runs through the emulator named by ICV_TEST_EMULATOR.
# Usage: bad_conditions_test.sh ICVCONV EXAMPLES_DIR
set -uo pipefail
icvconv=$1 examples=$2
read -ra emulator <<<"${ICV_TEST_EMULATOR:-}"
tool=("${emulator[@]}" "$icvconv")
limit=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work" || exit 2
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME EXPECTED_STATUS STDERR_PATTERN [ARGS...]: runs icvconv with ARGS,
# standard output to out.NAME, and checks status and message.
run() {
  local name=$1 want=$2 pattern=$3
  shift 3
  timeout -k 5 "$limit" "${tool[@]}" "$@" >"out.$name" 2>"err.$name"
  check_status "$name" $? "$want" "$pattern" "err.$name"
}

# check_status NAME STATUS EXPECTED_STATUS PATTERN ERR_FILE
check_status() {
  local name=$1 status=$2 want=$3 pattern=$4 err=$5
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then fail "$name: hung"; return; fi
  if [ "$status" -ge 128 ]; then fail "$name: died by signal $((status - 128))"; return; fi
  [ "$status" -eq "$want" ] || fail "$name: status $status, want $want ($(head -c 300 "$err"))"
  if [ -z "$pattern" ]; then
    [ -s "$err" ] && fail "$name: unexpected message: $(head -c 300 "$err")"
  else
    grep -Eq "$pattern" "$err" || fail "$name: message '$(head -c 300 "$err")' does not match '$pattern'"
  fi
  return 0
}

# run_to_file NAME EXPECTED_STATUS PATTERN INPUT [ARGS...]: the same run with
# -o into a folder of its own, once with no target and once over an existing
# one; a failed run must leave the folder exactly as it was.
run_to_file() {
  local name=$1 want=$2 pattern=$3 input=$4
  shift 4
  local dir="o.$name"
  for existing in no yes; do
    rm -rf "$dir" && mkdir "$dir"
    [ "$existing" = yes ] && echo "previous content" >"$dir/target"
    local before
    before=$(ls -A "$dir"; cat "$dir/target" 2>/dev/null)
    timeout -k 5 "$limit" "${tool[@]}" "$@" -o "$dir/target" "$input" >"out.$name-o" 2>"err.$name-o"
    check_status "$name -o ($existing target)" $? "$want" "$pattern" "err.$name-o"
    if [ "$want" -ne 0 ]; then
      [ "$(ls -A "$dir"; cat "$dir/target" 2>/dev/null)" = "$before" ] ||
        fail "$name -o ($existing target): left $(ls -A "$dir" | tr '\n' ' ')"
    fi
  done
}

expect_output() {
  local name=$1 hex=$2
  [ "$(od -An -tx1 -v "out.$name" | tr -d ' \n')" = "$hex" ] ||
    fail "$name: output $(od -An -tx1 -v "out.$name" | tr -d '\n'), want $hex"
}

at_bytes=' \(bytes [0-9A-F]{2}( [0-9A-F]{2})*\)'  # the input bytes at the offset
incomplete="^icvconv: %s: incomplete character at end of input, byte offset %s$at_bytes\$"

# Empty input, as a file and as standard input.
: >empty
run empty 0 "" empty
expect_output empty ""
timeout -k 5 "$limit" "${tool[@]}" <empty >out.stdin-empty 2>err.stdin-empty
check_status stdin-empty $? 0 "" err.stdin-empty
run_to_file empty 0 "" empty
[ -f o.empty/target ] && [ ! -s o.empty/target ] || fail "empty -o: no empty target file"

# One to three bytes: incomplete; U+FFFD with replace; never dropped.
for n in 1 2 3; do
  head -c "$n" /dev/zero >"short$n"
  run "short$n" 1 "$(printf "$incomplete" "short$n" 0)" "short$n"
  expect_output "short$n" ""
  run "short$n-drop" 1 "$(printf "$incomplete" "short$n" 0)" -c "short$n"
  run "short$n-replace" 0 "" --illegal=replace "short$n"
  expect_output "short$n-replace" "efbfbd"
  run_to_file "short$n" 1 "$(printf "$incomplete" "o.short$n/\\.?[^ ]*|short$n" 0)" "short$n"
done

# A directory, and a file that cannot be read.
mkdir folder
run folder 2 '^icvconv: folder: .*(Is a directory)' folder
run_to_file folder 2 'Is a directory' folder
echo "data" >unreadable
chmod 000 unreadable
if [ "$(id -u)" -eq 0 ]; then
  # root reads anything; drop to nobody when the tool is reachable for it
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$icvconv" 2>/dev/null; then
    timeout -k 5 "$limit" setpriv --reuid=65534 --regid=65534 --clear-groups \
      "${tool[@]}" unreadable >out.unreadable 2>err.unreadable
    check_status unreadable $? 2 '^icvconv: unreadable: Permission denied$' err.unreadable
  else
    echo "skip: unreadable input (root, and the tool is not reachable for nobody)"
  fi
else
  run unreadable 2 '^icvconv: unreadable: Permission denied$' unreadable
  run_to_file unreadable 2 'Permission denied' unreadable
fi

# A truncated file: everything before the cut character, then status 1.
sample="$examples/multilingual-be.ucs4"
size=$(stat -c %s "$sample")
for cut in 1 2 3; do
  head -c $((size - cut)) "$sample" >"truncated$cut"
  run "truncated$cut" 1 "$(printf "$incomplete" "truncated$cut" $((size - 4)))" "truncated$cut"
  expected_prefix=$(head -c "$(stat -c %s "out.truncated$cut")" "$examples/multilingual.utf8" | od -An -tx1 -v | tr -d ' \n')
  expect_output "truncated$cut" "$expected_prefix"
  [ "$(stat -c %s "out.truncated$cut")" -lt "$(stat -c %s "$examples/multilingual.utf8")" ] ||
    fail "truncated$cut: the cut character was written"
  run_to_file "truncated$cut" 1 "incomplete character" "truncated$cut"
done

# Random bytes from fixed seeds (4096 + seed bytes, so seed 4 ends on a
# character boundary): failing mode gives status 1 with a message; U+FFFD
# never fails; escapes and dropping fail only on the incomplete end.
random_file() {
  local seed=$1 bytes=$2 hex=""
  RANDOM=$seed
  for ((i = 0; i < bytes; ++i)); do hex+=$(printf '\\x%02x' $((RANDOM % 256))); done
  printf "$hex" >"random$seed"
}
message="^icvconv: random[0-9]: (illegal character at byte offset [0-9]+|incomplete character at end of input, byte offset [0-9]+)$at_bytes\$"
for seed in 1 2 3 4; do
  random_file "$seed" $((4096 + seed))
  partial=$(( seed % 4 ? 1 : 0 ))
  run "random$seed" 1 "$message" "random$seed"
  run "random$seed-replace" 0 "" --illegal=replace "random$seed"
  if [ "$partial" -eq 1 ]; then
    run "random$seed-hex" 1 "$(printf "$incomplete" "random$seed" 4096)" --illegal=hex "random$seed"
    run "random$seed-drop" 1 "$(printf "$incomplete" "random$seed" 4096)" -c "random$seed"
  else
    run "random$seed-hex" 0 "" --illegal=hex "random$seed"
    run "random$seed-drop" 0 "" -c "random$seed"
  fi
  run_to_file "random$seed" 1 "$message" "random$seed"
  run_to_file "random$seed-replace" 0 "" "random$seed" --illegal=replace
  cmp -s "out.random$seed-replace" "o.random$seed-replace/target" ||
    fail "random$seed: -o output differs from standard output"
done

# Output that cannot be written.
good="$examples/multilingual-be.ucs4"
timeout -k 5 "$limit" "${tool[@]}" "$good" >/dev/full 2>err.devfull
check_status devfull $? 2 '^icvconv: write error on standard output: No space left on device$' err.devfull
timeout -k 5 "$limit" "${tool[@]}" "$good" >&- 2>err.closed
check_status closed-stdout $? 2 '^icvconv: standard output: Bad file descriptor$' err.closed
head -c 4000000 /dev/zero >big
# Reader gone, SIGPIPE ignored: a reported write error.
(trap '' PIPE; timeout -k 5 "$limit" "${tool[@]}" big 2>err.pipe-ignored; echo $? >status.pipe-ignored) |
  head -c 1 >/dev/null
check_status pipe-ignored "$(cat status.pipe-ignored)" 2 '^icvconv: write error on standard output: Broken pipe$' err.pipe-ignored
# Reader gone, SIGPIPE as inherited by default: ended by SIGPIPE as a filter
# is, or the same reported write error; anything else is a fault.
(trap - PIPE; timeout -k 5 "$limit" "${tool[@]}" big 2>err.pipe-default; echo $? >status.pipe-default) |
  head -c 1 >/dev/null
status=$(cat status.pipe-default)
[ "$status" -eq 141 ] || check_status pipe-default "$status" 2 'Broken pipe' err.pipe-default

# A file size limit ends the run by SIGXFSZ: the temporary goes with it and
# the target keeps what it held.
mkdir o.fsize && echo "previous content" >o.fsize/target
(ulimit -f 8; timeout -k 5 "$limit" "${tool[@]}" -o o.fsize/target big 2>err.fsize; echo $? >status.fsize) 2>/dev/null
[ "$(cat status.fsize)" -eq $((128 + $(kill -l XFSZ))) ] ||
  fail "fsize: status $(cat status.fsize), want death by SIGXFSZ ($(head -c 300 err.fsize))"
[ "$(ls -A o.fsize)" = target ] && [ "$(cat o.fsize/target)" = "previous content" ] ||
  fail "fsize: left $(ls -A o.fsize | tr '\n' ' ')"

# -o /dev/stdout with standard output on a file that has no name left, in a
# private mount namespace whose /dev is a scratch tmpfs holding only that
# link: the output joins what was written before, and the link stays.
if timeout -k 5 "$limit" unshare -m true 2>/dev/null; then
  printf 'before\n' >deleted-stdout
  exec 3>>deleted-stdout
  rm deleted-stdout
  timeout -k 5 "$limit" unshare -m bash -c '
    mount -t tmpfs icv-test-dev /dev && ln -s /proc/self/fd/1 /dev/stdout || exit 3
    good=$1 && shift
    "$@" -o /dev/stdout "$good" || exit
    [ -L /dev/stdout ] && [ "$(ls -A /dev)" = stdout ] || exit 4' _ "$good" "${tool[@]}" >&3 2>err.devstdout
  check_status devstdout-deleted $? 0 "" err.devstdout
  { printf 'before\n'; cat "$examples/multilingual.utf8"; } | cmp -s - /proc/$$/fd/3 ||
    fail "devstdout-deleted: the file under standard output does not hold what was written before and the conversion"
  exec 3>&-
else
  echo "skip: -o /dev/stdout in a private /dev (no mount namespace here)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "icvconv behaved under every bad condition"
