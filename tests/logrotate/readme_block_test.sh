#!/usr/bin/env bash
# Runs the log rotation block of README.md (as an administrator copies it) with logrotate over 150
# simulated days of VarnorService's dated log files, starting from logs of an earlier time that
# were never rotated, and checks that logrotate reports no error and the folder stays bounded:
# logs older than the block's stated age go, a file holding only its byte-order mark is not
# rotated, no line of the last seven weeks is lost, and the service always writes into the file
# under its log's name (a rotation reopens it).
#
# A day passes by moving every file's modification time and every date in logrotate's state file
# one day back, so logrotate runs on the real clock. The service is played by this script: it
# writes a line a day into the file of its start day (with a byte-order mark when it creates one),
# restarts on some days, and reopens its file on the reload the block sends (a stand-in
# systemctl).
set -euo pipefail
readme=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v logrotate > /dev/null || fail "logrotate is not installed (scripts/install-deps installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app="$work/opt/varnor/lib/varnor"
mkdir -p "$app" "$work/bin"

block=$(awk '/^### Log rotation/ { section = 1; next }
             section && /^    / { print substr($0, 5); inside = 1; next }
             section && inside && NF { exit }' "$readme")
[ -n "$block" ] || fail "no indented block under \"### Log rotation\" in $readme"
# Debian's /etc/logrotate.conf sets these before it includes /etc/logrotate.d.
{
  printf 'weekly\nrotate 4\ncreate\n'
  printf '%s\n' "${block//\/opt\/varnor\/lib\/varnor/$app}"
} > "$work/logrotate.conf"
echo "== the block, as run"
cat "$work/logrotate.conf"

# The service's reload: it opens its log file anew under its name, before its next line. Until
# then it writes into the file it has open (descriptor 3 here), so a rule that removed or moved
# that file without a reload would lose the lines written after it.
cat > "$work/bin/systemctl" <<'SCRIPT'
#!/bin/sh
[ "$1" = reload ] || exit 0
touch "$VARNOR_TEST_RELOAD"
SCRIPT
chmod +x "$work/bin/systemctl"
export VARNOR_TEST_RELOAD="$work/reload" PATH="$work/bin:$PATH"

# Opens the service's current file, with a byte-order mark when it creates it.
open_log() {
  local file
  file=$(cat "$work/current")
  [ -s "$file" ] || printf '\357\273\277' >> "$file"
  exec 3>> "$file"
}

# Writes one line into the file the service has open, as the service does.
write_line() {
  if [ -e "$work/reload" ]; then
    rm -f "$work/reload"
    open_log
  fi
  printf '%s\r\n' "$1" >&3
  # The line must land in the file under the log's name, where a reader and the next rotation look.
  [ "$(readlink "/proc/$$/fd/3")" = "$(cat "$work/current")" ] ||
    fail "the service writes into $(readlink "/proc/$$/fd/3"), not its log file: no reload reopened it"
}

# Ages everything by one day: file times and the rotation dates in the state file.
age_one_day() {
  perl -MPOSIX -e '
    my ($state, @files) = @ARGV;
    for (@files) { my @s = lstat $_ or next; utime $s[8], $s[9] - 86400, $_ }
    open my $in, "<", $state or exit 0;
    my @lines = map {
      s{(\d+)-(\d+)-(\d+)-(\d+):(\d+):(\d+)$}{
        my @l = localtime(POSIX::mktime($6, $5, $4, $3, $2 - 1, $1 - 1900) - 86400);
        sprintf "%d-%d-%d-%d:%d:%d", $l[5] + 1900, $l[4] + 1, $l[3], $l[2], $l[1], $l[0] }e;
      $_ } <$in>;
    close $in;
    open my $out, ">", $state or die "$state: $!";
    print $out @lines;' "$work/state" "$app"/*
}

# Logs from before logrotate was set up, older than the block's age and never rotated: logrotate
# first notes them and takes them up at its first weekly rotation.
old_logs=(varnor.20230301.log varnor.20230612.log varnor.20230805.log)
printf '\357\273\277%s\r\n' "a line of March" > "$app/${old_logs[0]}"
printf '\357\273\277%s\r\n' "a line of June" > "$app/${old_logs[1]}"
printf '\357\273\277' > "$app/${old_logs[2]}"
touch -d '-300 days' "$app/${old_logs[0]}"
touch -d '-200 days' "$app/${old_logs[1]}"
touch -d '-90 days' "$app/${old_logs[2]}"
# A recent log whose eight rotations (of an earlier rotation set-up) are all older than the age:
# its next rotation pushes the eighth out, which logrotate then removes itself.
recent=varnor.20231010.log
printf '\357\273\277%s\r\n' "a line of October" > "$app/$recent"
printf '\357\273\277%s\r\n' "rotated" > "$app/$recent.1"
for i in 2 3 4 5 6 7 8; do printf '\357\273\277%s\r\n' "rotated" | gzip > "$app/$recent.$i.gz"; done
touch -d '-80 days' "$app/$recent".*
touch -d '-5 days' "$app/$recent"

days=150
restarts=" 0 3 10 11 12 30 45 46 47 133 140 "
# An idle stretch longer than the block's age: the service runs and writes nothing.
idle_from=50 idle_to=128
written=()
for ((day = 0; day < days; day++)); do
  age_one_day
  if [[ $restarts == *" $day "* ]]; then
    printf '%s\n' "$app/varnor.$(date -d "2024-01-01 + $day days" +%Y%m%d).log" > "$work/current"
    open_log
    write_line "day $day: started"
    written[day]="day $day: started"
  fi
  if ((day < idle_from || day > idle_to)); then
    write_line "day $day: a book"
    written[day]="day $day: a book"
  fi
  logrotate -s "$work/state" "$work/logrotate.conf" 2> "$work/logrotate.err" || fail "logrotate failed on day $day: $(cat "$work/logrotate.err")"
  # An error logrotate reports without failing (a file it meant to remove already gone) counts too.
  [ ! -s "$work/logrotate.err" ] || fail "logrotate reported on day $day: $(cat "$work/logrotate.err")"
  # The first weekly rotation has come within two weeks.
  if ((day == 14)); then
    for f in "${old_logs[@]}"; do
      for g in "$app/$f"*; do [ ! -e "$g" ] || fail "$g, from before the first rotation, is still there on day $day"; done
    done
  fi
done

echo "== the folder after $days days"
ls -l --time-style=+%s "$app"
now=$(date +%s)
count=0 oldest=0
contents=""
for f in "$app"/*; do
  count=$((count + 1))
  age=$(((now - $(stat -c %Y "$f")) / 86400))
  ((age > oldest)) && oldest=$age
  if [[ $f == *.gz ]]; then text=$(zcat "$f"); else text=$(cat "$f"); fi
  # A rotated file that holds only a byte-order mark is an empty rotation.
  if [[ $f != *.log ]] && [ "$text" = $'\xef\xbb\xbf' ]; then fail "an empty rotation was kept: $f"; fi
  contents+=$text
done
((oldest <= 77)) || fail "a file $oldest days old is still there: logs older than ten weeks stay"
((count <= 40)) || fail "$count files in the folder: it is not bounded"
for ((day = days - 49; day < days; day++)); do
  [ -z "${written[day]:-}" ] || [[ $contents == *"${written[day]}"* ]] || fail "the line \"${written[day]}\" is lost"
done
echo "PASS: $count files, the oldest $oldest days old"
