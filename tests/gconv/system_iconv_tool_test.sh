#!/usr/bin/env bash
# /usr/bin/iconv through the bridge (GCONV_PATH set by the caller): the
# sample in all three byte-order forms gives the module's one-call output
# and the sample text itself, to UTF-8 and chained to UTF-16LE; on an
# illegal and an incomplete input, and with -c, the program's output,
# messages and exit status are those it gives with the framework's own
# UTF-32BE decoder for the same bytes.
# The bundled examples give the same bytes through the bridge as through
# icvconv. And the way back, from UTF-8 and UTF-16LE into UCS-4-ICV.
# Usage: system_iconv_tool_test.sh ICONV ONE_CALL SAMPLE.txt WORKDIR ICVCONV EXAMPLES
set -uo pipefail
iconv_bin=$1 one_call=$2 sample=$3 work=$4 icvconv=$5 examples=$6
if [ -n "${ICV_TEST_EMULATOR:-}" ]; then
  echo "skipped: $iconv_bin is the build machine's program and cannot load the target's bridge;" \
       "the cross sysroot has no iconv program of the target"
  exit 77
fi
mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Same bytes in two files, or a failure naming the case.
same() {
  cmp -s "$2" "$3" || fail "$1: $(od -An -tx1 "$2" | head -2) versus $(od -An -tx1 "$3" | head -2)"
}

# The sample as UCS-4 in each byte-order form, made by the framework's own
# encoders, and a stream of values beyond U+10FFFF that only UTF-8 takes.
"$iconv_bin" -f UTF-8 -t UCS-4BE "$sample" > body-be || exit 1
"$iconv_bin" -f UTF-8 -t UCS-4LE "$sample" > body-le || exit 1
{ printf '\x00\x00\xfe\xff'; cat body-be; } > mark-be.ucs4
{ printf '\xff\xfe\x00\x00'; cat body-le; } > mark-le.ucs4
cp body-be no-mark.ucs4
printf '\x00\x00\x00\x41\x00\x11\x00\x00\x03\xff\xff\xff\x7f\xff\xff\xff' > beyond.ucs4
printf '\x41\xf4\x90\x80\x80\xfb\xbf\xbf\xbf\xbf\xfd\xbf\xbf\xbf\xbf\xbf' > beyond.expected

for s in mark-be mark-le no-mark; do
  "$iconv_bin" -f UCS-4-ICV -t UTF-8 "$s.ucs4" > "$s.utf8" || fail "$s: iconv to UTF-8 failed"
  "$one_call" "$s.ucs4" > "$s.module" || fail "$s: one-call conversion failed"
  same "$s to UTF-8 against the module" "$s.utf8" "$s.module"
  same "$s to UTF-8 against the sample" "$s.utf8" "$sample"
  "$iconv_bin" -f UCS4-ICV -t UTF-16LE "$s.ucs4" > "$s.utf16" || fail "$s: iconv to UTF-16LE failed"
  "$iconv_bin" -f UTF-8 -t UTF-16LE "$s.module" > "$s.module16"
  same "$s chained to UTF-16LE" "$s.utf16" "$s.module16"
done
for example in "$examples"/multilingual-be.ucs4 "$examples"/multilingual-le.ucs4; do
  name=$(basename "$example" .ucs4)
  "$iconv_bin" -f UCS-4-ICV -t UTF-8 "$example" > "$name.bridge" || fail "$name: iconv failed"
  "$icvconv" "$example" > "$name.icvconv" || fail "$name: icvconv failed"
  same "$name: bridge against icvconv" "$name.bridge" "$name.icvconv"
  "$iconv_bin" -f UCS-4-ICV -t UTF-16LE "$example" > "$name.bridge16" || fail "$name: iconv to UTF-16LE failed"
  "$iconv_bin" -f UTF-8 -t UTF-16LE "$name.icvconv" > "$name.icvconv16"
  same "$name: chained to UTF-16LE against icvconv" "$name.bridge16" "$name.icvconv16"
done
"$iconv_bin" -f UCS-4-ICV -c -t UTF-8 "$examples/illegal.ucs4" > illegal-c.bridge
"$icvconv" -c "$examples/illegal.ucs4" > illegal-c.icvconv
same "illegal example with -c against icvconv" illegal-c.bridge illegal-c.icvconv

"$iconv_bin" -f ICV-UCS-4 -t UTF-8 beyond.ucs4 > beyond.utf8 || fail "beyond: iconv failed"
"$one_call" beyond.ucs4 > beyond.module
same "beyond U+10FFFF against the module" beyond.utf8 beyond.module
same "beyond U+10FFFF against the expected bytes" beyond.utf8 beyond.expected

# Runs iconv with the bridge and with UTF-32BE on the same input, and
# compares output, messages and exit status; the bridge's output must be
# the expected bytes, its messages contain MESSAGE (none when empty).
compare_run() {
  local name=$1 input=$2 expected=$3 expect_status=$4 message=$5; shift 5
  printf "$input" > "$name.in"
  printf "$expected" > "$name.expected"
  "$iconv_bin" "$@" -f UCS-4-ICV "$name.in" > "$name.ours" 2> "$name.ours.err"
  local ours=$?
  "$iconv_bin" "$@" -f UTF-32BE "$name.in" > "$name.theirs" 2> "$name.theirs.err"
  local theirs=$?
  same "$name: output" "$name.ours" "$name.expected"
  same "$name: output against UTF-32BE" "$name.ours" "$name.theirs"
  same "$name: messages against UTF-32BE" "$name.ours.err" "$name.theirs.err"
  [ "$ours" = "$theirs" ] || fail "$name: exit status $ours, with UTF-32BE $theirs"
  [ "$ours" = "$expect_status" ] || fail "$name: exit status $ours, expected $expect_status"
  if [ -z "$message" ]; then
    [ ! -s "$name.ours.err" ] || fail "$name: unexpected messages: $(cat "$name.ours.err")"
  else
    grep -qF "$message" "$name.ours.err" || fail "$name: no message '$message': $(cat "$name.ours.err")"
  fi
}

A='\x00\x00\x00\x41' B='\x00\x00\x00\x42' SURROGATE='\x00\x00\xd8\x00' EURO='\x00\x00\x20\xac'
compare_run illegal "$A$SURROGATE$B" 'A' 1 'illegal input sequence at position 4' -t UTF-8
compare_run incomplete "$A$B\x00\x00" 'A\x00B\x00' 1 \
  'incomplete character or shift sequence at end of buffer' -t UTF-16LE
compare_run target-illegal "$A$EURO$B" 'A' 1 'illegal input sequence at position 4' -t ISO-8859-1
compare_run omit-invalid "$A$SURROGATE$B" 'AB' 0 '' -c -t UTF-8
compare_run omit-unconvertible "$A$EURO$B" 'AB' 0 '' -c -t ISO-8859-1

# The way back: the sample decoded from UTF-8 (and from UTF-16LE by the
# framework's own steps) is the framework's own UCS-4BE of it; the bundled
# UTF-8 examples give the same bytes as through icvconv.
"$iconv_bin" -f UTF-8 -t UCS-4-ICV "$sample" > back-utf8 || fail "from UTF-8: exit status $?"
same "back from UTF-8" back-utf8 body-be
"$iconv_bin" -f UTF-8 -t UTF-16LE "$sample" > sample.utf16 || exit 1
"$iconv_bin" -f UTF-16LE -t UCS-4-ICV sample.utf16 > back-utf16 || fail "from UTF-16LE: exit status $?"
same "back from UTF-16LE" back-utf16 body-be
"$iconv_bin" -f UTF-8 -t UCS-4-ICV "$examples/multilingual.utf8" > back-sample || fail "the UTF-8 sample"
same "the UTF-8 sample" back-sample "$examples/multilingual.utf8.ucs4"
"$iconv_bin" -c -f UTF-8 -t UCS-4-ICV "$examples/illegal.utf8" > back-dropped
same "the illegal UTF-8 sample with -c" back-dropped "$examples/illegal.utf8.drop.ucs4"

[ "$failures" = 0 ] && echo "iconv(1) through the bridge: all cases pass"
exit $((failures > 0))
