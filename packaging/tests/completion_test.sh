#!/usr/bin/env bash
# The bash completion of kt-capture and kt-sim, driven as bash drives it:
# each case sets the words typed so far and checks what the completion
# offers for the last one.
#
#   packaging/tests/completion_test.sh     (needs the bash-completion package)
set -o pipefail  # not -u: bash-completion reads variables it may not have
here=$(cd "$(dirname "$0")/.." && pwd)
library=/usr/share/bash-completion/bash_completion
if [[ ! -r $library ]]; then
  echo "FAILED: no $library (install bash-completion: scripts/install-deps tests)" >&2
  exit 1
fi
source "$library"
source "$here/completion/kt-capture"
source "$here/completion/kt-sim"

# The offers for the last of the words, one a line, sorted.
offers() {
  local command=$1
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local handler
  handler=$(complete -p "$command" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$handler" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

passed=0
failed=0
# expect "OFFERS (one line, space-separated)" WORD...
expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@" | tr '\n' ' ' | sed 's/ $//')
  if [[ $got == "$want" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: '$*' offers '$got', not '$want'" >&2
  fi
}

expect "--check" kt-capture --ch
expect "--time-limit" kt-capture --ti
expect "--verify --version" kt-capture --plugin x.so --ver
expect "none" kt-capture --vendor n
expect "" kt-capture --count ""
expect "--record --replay --retake" kt-capture --re
expect "--serve" kt-capture --se
expect "" kt-capture --serve ""
expect "iso2005 iso2011" kt-capture --format iso
expect "j2k j2k-lossless" kt-capture --format iso2011 --compression j2
expect "--min-quality" kt-capture --mi
expect "live-plain live-rolled live-swipe" kt-capture --impression live
expect "finger" kt-sim fi
expect "prints" kt-sim pr
expect "off-centre" kt-sim prints SIM-A-000001 of
expect "feed feed-raw" kt-sim fe
expect "off on" kt-sim finger SIM-A-000001 ""
expect "UFS_IsFingerOn" kt-sim --socket /tmp/x.sock fail UFS_Is
expect "UFS_SetParameter" kt-sim delay UFS_Se
expect "" kt-sim delay UFS_SetParameter ""
expect "--socket" kt-sim --so
expect "off on" kt-sim auto ""

echo "completion: $passed passed, $failed failed"
((failed == 0))
