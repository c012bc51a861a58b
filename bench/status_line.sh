#!/bin/sh
# What a text status bar would run instead, once every interval: one ping and the curl command,
# read with sed. A reference for the benchmark only. Usage: status_line.sh PING_TARGET URL
ms=$(LC_ALL=C ping -c 1 -W 1 "$1" | sed -n 's/.*time[=<]\([0-9.]*\) ms.*/\1/p')
code=$(curl -fsS --max-time 10 "$2" | sed -n 's/.*"country_code":"\([^"]*\)".*/\1/p')
echo "${code:-??} ${ms:-···}"
