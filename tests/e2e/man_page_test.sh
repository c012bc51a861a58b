#!/usr/bin/env bash
# The manual page renders without a single warning from groff or man, and names every option,
# advanced key and D-Bus property the program has.
# Usage: man_page_test.sh PAGE PROPERTIES_SOURCE PROGRAM
set -euo pipefail
page=$1 properties=$2 program=$3
status=0

warnings=$(groff -K utf8 -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns:"; echo "$warnings"; status=1
fi
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man warns:"; echo "$warnings"; status=1
fi
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
if grep -q '@VERSION@' <<<"$text"; then
  echo "the version was not filled in"; status=1
fi

names=()
# Every option that --help offers.
while read -r option; do names+=("$option"); done < <("$program" --help | grep -oE -- '--[a-z]+' | sort -u)
# Every advanced key.
names+=(pingTarget traceEndpoints geolocationEndpoint refreshOnNetworkChange notifyOnCountryChange
  trayLabel refreshInterval locationFallback)
# Every property of the D-Bus interface, from its file.
while read -r property; do names+=("$property"); done < <(grep -oE 'property name=\\?"[A-Za-z]+' "$properties" | sed 's/.*"//')
[ "${#names[@]}" -gt 15 ] || { echo "found only ${#names[@]} names to look for"; status=1; }
for name in "${names[@]}" Refresh org.tobrel.Tobrel1 PropertiesChanged; do
  if ! grep -qF -- "$name" <<<"$text"; then
    echo "the page does not mention $name"; status=1
  fi
done
exit $status
