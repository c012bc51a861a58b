#!/usr/bin/env bash
# Builds Tobrel, installs it into ~/.local (no root needed for that; scripts/setup.sh may use sudo
# for the Debian packages the build needs) and starts the installed program in this desktop
# session, detached from the terminal. A Tobrel already running is asked to quit first, so a
# second run starts the new build.
#
#   scripts/run.sh [--verbose]   build, install and start (--verbose goes to Tobrel)
#   scripts/run.sh --stop        ask the running Tobrel to quit
#   scripts/run.sh --remove      stop it and remove what the install put into ~/.local
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$HOME/.local
program=$prefix/bin/tobrel
state=${XDG_STATE_HOME:-$HOME/.local/state}/tobrel
log=$state/tobrel.log
manifest=$state/installed-files
conf=${XDG_CONFIG_HOME:-$HOME/.config}/tobrel/tobrel.conf
autostart=${XDG_CONFIG_HOME:-$HOME/.config}/autostart/tobrel.desktop
name=org.tobrel.Tobrel

say() { printf '%s\n' "$*"; }
fail() { printf 'run: %s\n' "$*" >&2; exit 1; }
# ~ for the home folder, as a person writes paths.
short() { [[ $1 == "$HOME"/* ]] && printf '~/%s' "${1#"$HOME"/}" || printf '%s' "$1"; }

# The session bus's answer, printed as plain words ("boolean true", "uint32 42").
bus() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" "${@:2}" 2>/dev/null
}
name_owned() { [[ $(bus NameHasOwner "string:$1") == *true* ]]; }
owner_pid() { bus GetConnectionUnixProcessID "string:$name" | awk '{print $NF}'; }

# Asks the running Tobrel to quit (SIGTERM ends it cleanly) and waits until its name is free.
# Fails, saying nothing, when none runs.
stop_running() {
  local pid
  pid=$(owner_pid) || true
  [ -n "$pid" ] || return 1
  if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != tobrel ]; then
    fail "имя $name на шине занято другой программой ($(cat "/proc/$pid/comm" 2>/dev/null), pid $pid); её не трогаю"
  fi
  kill -TERM "$pid"
  for _ in $(seq 100); do
    name_owned "$name" || return 0
    sleep 0.1
  done
  fail "Tobrel (pid $pid) не завершился за 10 секунд после SIGTERM"
}

# A key of tobrel.conf as written there (outer quotes dropped), or nothing.
setting() {
  [ -f "$conf" ] || return 0
  sed -n '/^\[General\]/,/^\[/{s/^'"$1"'=//p}' "$conf" | tail -n 1 | sed 's/^"\(.*\)"$/\1/'
}

service_lines() {
  local key default value
  while read -r key default; do
    value=$(setting "$key")
    if [ -n "$value" ]; then
      say "  $key = $value (из tobrel.conf)"
    else
      say "  $key = $default (по умолчанию)"
    fi
  done <<'KEYS'
pingTarget 1.1.1.1
traceEndpoints https://1.1.1.1/cdn-cgi/trace https://www.cloudflare.com/cdn-cgi/trace
geolocationEndpoint https://ipwho.is/
KEYS
}

remove_installed() {
  stop_running && say "Tobrel остановлен." || true
  if [ ! -f "$manifest" ]; then
    say "Tobrel не установлен в $(short "$prefix") этим сценарием: $(short "$manifest") нет."
  else
    # CMake's list has no line break after its last name.
    while IFS= read -r file || [ -n "$file" ]; do
      [[ $file != "$prefix"/* ]] || rm -f -- "$file"
    done <"$manifest"
    rmdir "$prefix/share/doc/tobrel/examples" "$prefix/share/doc/tobrel" 2>/dev/null || true
    say "Файлы Tobrel удалены из $(short "$prefix")."
  fi
  # The launch-at-login entry, when it starts the program just removed.
  if [ -f "$autostart" ] && grep -qxF -e "Exec=$program" -e "TryExec=$program" "$autostart"; then
    rm -f -- "$autostart"
    say "Запуск при входе в систему отключён ($(short "$autostart") удалён)."
  fi
  rm -rf -- "$state"
  say "Настройки и кэш оставлены; удалить и их:"
  say "  rm -r $(short "${XDG_CONFIG_HOME:-$HOME/.config}/tobrel") $(short "${XDG_CACHE_HOME:-$HOME/.cache}/tobrel")"
}

arguments=()
case "${1:-}" in
  --stop)
    stop_running && say "Tobrel остановлен." || say "Tobrel не запущен."
    exit 0 ;;
  --remove)
    remove_installed
    exit 0 ;;
  --verbose) arguments=(--verbose) ;;
  "") ;;
  *) fail "неизвестный параметр «$1»; есть --verbose, --stop и --remove" ;;
esac

scripts/setup.sh run
# Checked before the build: without the session's bus there is no panel to show the item in.
bus GetId >/dev/null ||
  fail "нет сеансовой шины D-Bus: запустите scripts/run.sh в терминале своего сеанса рабочего стола"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOBREL_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build build/release -j "$(nproc)"

replaced=""
stop_running && replaced=yes
cmake --install build/release --strip >/dev/null
mkdir -p "$state"
cp build/release/install_manifest.txt "$manifest"

# Its own session, so that closing the terminal (SIGHUP to the terminal's session) leaves it
# running; no terminal on any of its standard streams.
setsid "$program" "${arguments[@]}" </dev/null >"$log" 2>&1 &
pid=$!
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "Tobrel завершился сразу после запуска (его вывод выше)"; }
  [ "$(owner_pid)" = "$pid" ] && break
  sleep 0.1
done
[ "$(owner_pid)" = "$pid" ] || fail "Tobrel (pid $pid) за 15 секунд не занял имя $name на шине; его вывод: $(short "$log")"

# Whether a panel took the item, as the panel's watcher lists it.
shown=""
for _ in $(seq 30); do
  items=$(dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null || true)
  [[ $items == *"StatusNotifierItem-$pid-"* ]] && { shown=yes; break; }
  sleep 0.1
done

say ""
say "Tobrel ${replaced:+перезапущен и }работает (pid $pid): $(short "$program"), вывод — в $(short "$log")."
if [ -n "$shown" ]; then
  say "Значок — в панели."
else
  say "Панель со значками (StatusNotifierWatcher) его пока не показала; что случилось — в $(short "$log")."
fi
say "Настройки: $(short "$conf")"
say "Службы, к которым он обращается (другие задаются в tobrel.conf, пока Tobrel остановлен; см. README, «Первый запуск»):"
service_lines
say "Остановить: пункт меню «Завершить Tobrel» или scripts/run.sh --stop"
say "Удалить: scripts/run.sh --remove"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) say "Папки $(short "$prefix/bin") нет в PATH: команды tobrel и man tobrel заработают после нового входа в систему (в Debian её добавляет ~/.profile) или после export PATH=\"\$HOME/.local/bin:\$PATH\"." ;;
esac
if [[ ${SHELL:-} == */zsh ]]; then
  say "Для дополнения в zsh: fpath=(~/.local/share/zsh/vendor-completions \$fpath) в ~/.zshrc до compinit."
fi
