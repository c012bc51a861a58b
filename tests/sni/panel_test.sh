#!/usr/bin/env bash
# Shows the tray item on a real xfce4-panel and works it with real clicks, as a person would.
# Runs inside tests/support/run-in-session.sh (own bus, own Xvfb).
# Usage: panel_test.sh MODE DEMO SHOTS
#   systray      the panel's status tray: watcher, SNI host and XEmbed tray in one
#   indicator    the indicator plugin with the Ayatana service, which draws the label
#   xembed       the status tray with its watcher on another bus: only XEmbed is left
#   xembed_late  as xembed, with the panel started after the program
#   program      the status tray with the real program in place of the demo: the choice must
#                reach the preferences file
#   lxqt         LXQt's panel, which calls Activate on a left click and opens no menu itself:
#                the item's own menu must open there
set -euo pipefail

mode=$1 demo=$2 shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${panel_bus_pid:-}" ] && kill "$panel_bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($mode): $*" >&2
  [ -f "$work/demo.out" ] && sed 's/^/demo: /' "$work/demo.out" >&2
  [ -f "$work/demo.err" ] && sed 's/^/demo err: /' "$work/demo.err" >&2
  import -window root "$shots/${mode}-failure.png" 2>/dev/null || true
  exit 1
}

# Polls a command until it succeeds or `seconds` pass.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

demo_said() { grep -qxF "$1" "$work/demo.out"; }

# The real program says nothing on stdout; its choice shows in its preferences file.
choice_arrived() {
  if [ "$mode" = program ]; then
    grep -qxF 'qualityStyle=Цвет' "$XDG_CONFIG_HOME/tobrel/tobrel.conf"
  else
    demo_said "chosen selectStyle Цвет"
  fi
}

write_panel_config() {
  local plugin=$1
  local dir=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
  mkdir -p "$dir"
  cat >"$dir/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="$plugin"/>
  </property>
</channel>
XML
}

start_panel() {
  xfce4-panel --disable-wm-check >"$work/panel.log" 2>&1 &
  pids+=("$!")
}

start_demo() {
  "$demo" >"$work/demo.out" 2>"$work/demo.err" &
  pids+=("$!")
  wait_for 15 grep -q '^service ' "$work/demo.out" || fail "the demo did not start"
  service=$(sed -n 's/^service //p' "$work/demo.out")
}

registered_items() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    RegisteredStatusNotifierItems
}

item_registered() { registered_items | grep -qF "$service"; }

item_properties() {
  gdbus call --session -d "$service" -o /StatusNotifierItem \
    -m org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem
}

# Visible top-level windows, one "id x y width height" line each.
visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --maxdepth 1 --class . 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "$id $X $Y $WIDTH $HEIGHT"
  done | sort
}

# The first window that is visible now and was not in the list in $1.
new_window() {
  comm -13 <(echo "$1") <(visible_windows) | head -n 1
}

# Centre of the most colourful blob in the panel strip: the flag. LXQt's panel is at the bottom
# and has colourful icons of its own, so there the red of the German flag is looked for.
strip_top=0 strip_height=28 flag_red=0
find_item() {
  # 8 bits per sample, as the reader below expects (import may write 16).
  import -window root -crop "640x${strip_height}+0+${strip_top}" +repage -depth 8 "$work/strip.ppm"
  python3 - "$work/strip.ppm" "$strip_top" "$flag_red" <<'PY'
import sys
top, red = int(sys.argv[2]), sys.argv[3] == "1"
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
xs, ys = [], []
for y in range(h):
    for x in range(w):
        r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
        if (r > 180 and g < 60 and b < 60) if red else max(r, g, b) - min(r, g, b) > 90:
            xs.append(x); ys.append(y)
if not xs:
    sys.exit(1)
print(sum(xs) // len(xs), top + sum(ys) // len(ys))
PY
}

# Opens the menu with a real click on the item and chooses "Цвет" in the style submenu: the
# keyboard walks to the submenu (its rows' heights depend on the theme), the choice itself is
# a click in the middle of the three-row submenu, which is its middle row whatever the padding.
choose_colour_style() {
  local button=$1 shot=$2
  local where x y before menu submenu="" try
  where=$(find_item) || fail "no item in the panel"
  read -r x y <<<"$where"
  # On a loaded machine the keys can arrive before the menu has taken the keyboard; then the
  # menu is closed and opened again.
  for try in 1 2 3; do
    before=$(visible_windows)
    xdotool mousemove "$x" "$y" click "$button"
    wait_for 10 test -n "$(new_window "$before")" || fail "no menu opened"
    menu=$(new_window "$before")
    sleep $((try))  # let the menu finish drawing and grab the keyboard
    [ "$try" -eq 1 ] && import -window root "$shots/$shot"
    before=$(visible_windows)
    xdotool key Down
    xdotool key Right
    if wait_for 5 test -n "$(new_window "$before")"; then
      submenu=$(new_window "$before")
      break
    fi
    xdotool key Escape
    sleep 1
  done
  [ -n "$submenu" ] || fail "no submenu opened"
  sleep 0.5  # a menu may be placed again right after it is mapped
  submenu=$(new_window "$before")
  local sid sx sy sw sh attempt
  read -r sid sx sy sw sh <<<"$submenu"
  xdotool mousemove $((sx + sw / 2)) $((sy + sh / 2))
  sleep 0.3
  import -window root "$shots/${shot%.png}-submenu.png"
  # On a loaded machine the pointer's arrival can be handled after the click; the menu is
  # still open then, so the same click again is safe.
  for attempt in 1 2 3; do
    xdotool mousemove $((sx + sw / 2)) $((sy + sh / 2)) sleep 0.2 click 1
    wait_for 5 choice_arrived && break
  done
  choice_arrived || fail "the choice did not arrive"
  echo "menu: $menu; submenu: $submenu"
}

case $mode in
  systray)
    write_panel_config systray
    start_panel
    gdbus wait --session --timeout 15 org.kde.StatusNotifierWatcher || fail "no watcher"
    start_demo
    wait_for 15 item_registered || fail "the panel does not list the item"
    wait_for 15 demo_said "presentation statusNotifier" || fail "not shown as a status item"
    sleep 1
    import -window root "$shots/systray-item.png"
    # The status tray draws no label: the number is on the icon, and no label is offered.
    item_properties | grep -q "XAyatanaLabel" && fail "a label offered to a host that draws none"
    grep -qF "StatusNotifierWatcher (wrapper-2.0)" "$work/demo.err" ||
      fail "the registration was not reported"
    choose_colour_style 1 systray-menu.png
    sleep 1
    import -window root "$shots/systray-after-choice.png"
    # The panel has nothing to say about the item (a GTK host logs bad menus or markup).
    grep -i "critical\|warning\|tobrel\|StatusNotifierItem-" "$work/panel.log" &&
      fail "the panel logged about the item"
    # Exactly our own item, never a second one from Qt's tray icon.
    [ "$(registered_items | grep -o 'org.kde.StatusNotifierItem-' | wc -l)" -eq 1 ] ||
      fail "more than one item: $(registered_items)"
    ;;
  indicator)
    /usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service \
      >"$work/ayatana.log" 2>&1 &
    pids+=("$!")
    gdbus wait --session --timeout 15 org.kde.StatusNotifierWatcher || fail "no watcher"
    write_panel_config indicator
    start_panel
    start_demo
    wait_for 15 item_registered || fail "the service does not list the item"
    sleep 2
    import -window root "$shots/indicator-item.png"
    # The Ayatana service shows the label: the number goes there.
    item_properties | grep -qF "'XAyatanaLabel': <'23'>" || fail "no label for the label host"
    choose_colour_style 1 indicator-menu.png
    sleep 1
    import -window root "$shots/indicator-after-choice.png"
    ;;
  xembed | xembed_late)
    # The panel gets a bus of its own, so its watcher is out of the program's sight and only
    # its XEmbed tray, which lives on the X display, is shared.
    { read -r panel_bus; read -r panel_bus_pid; } < <(dbus-daemon --session --fork \
      --print-address=1 --print-pid=1)
    write_panel_config systray
    if [ "$mode" = xembed_late ]; then
      start_demo
      demo_said "presentation none" || fail "expected no tray at first"
      grep -q '^tobrel: ' "$work/demo.err" || fail "no line on stderr about the missing tray"
    fi
    DBUS_SESSION_BUS_ADDRESS=$panel_bus start_panel
    DBUS_SESSION_BUS_ADDRESS=$panel_bus gdbus wait --session --timeout 15 \
      org.kde.StatusNotifierWatcher || fail "no panel"
    if [ "$mode" = xembed ]; then TOBREL_DEMO_REFRESH_MS=300 start_demo; fi
    wait_for 20 demo_said "presentation xembed" || fail "the XEmbed icon did not appear"
    grep -q '^tobrel: .*XEmbed$' "$work/demo.err" || fail "no line on stderr about the XEmbed tray"
    grep -q 'No Icon set' "$work/demo.err" && fail "Qt warned about a tray icon without a picture"
    sleep 1
    import -window root "$shots/${mode}-item.png"
    if [ "$mode" = xembed ]; then
      # The menu stays open while refreshes change it (the demo refreshes every 300 ms).
      where=$(find_item) || fail "no item in the panel"
      read -r x y <<<"$where"
      before=$(visible_windows)
      xdotool mousemove "$x" "$y" click 1
      wait_for 10 test -n "$(new_window "$before")" || fail "no menu opened"
      menu=$(new_window "$before")
      refreshes=$(grep -c '^refreshed$' "$work/demo.out")
      refreshed_since() { [ "$(grep -c '^refreshed$' "$work/demo.out")" -ge $((refreshes + 3)) ]; }
      wait_for 10 refreshed_since || fail "the demo did not refresh"
      visible_windows | grep -qxF "$menu" || fail "the open menu closed at a refresh"
      import -window root "$shots/xembed-menu-after-refreshes.png"
      xdotool key Escape
      sleep 0.5
    fi
    choose_colour_style 1 "${mode}-menu.png"
    ;;
  program)
    write_panel_config systray
    start_panel
    gdbus wait --session --timeout 15 org.kde.StatusNotifierWatcher || fail "no watcher"
    mkdir -p "$XDG_CONFIG_HOME/tobrel"
    # The last known location shows at once, as after an earlier run; the flag is what the
    # click looks for.
    printf '[General]\npingTarget=127.0.0.1\nlastFlag=🇩🇪\nlastCountry=Germany\n' \
      >"$XDG_CONFIG_HOME/tobrel/tobrel.conf"
    "$demo" >"$work/demo.out" 2>"$work/demo.err" &
    pids+=("$!")
    service=org.kde.StatusNotifierItem-
    wait_for 15 item_registered || fail "the panel does not list the program's item"
    sleep 2
    import -window root "$shots/program-item.png"
    choose_colour_style 1 program-menu.png
    sleep 1
    import -window root "$shots/program-after-choice.png"
    ;;
  lxqt)
    export XDG_CONFIG_DIRS=/etc/xdg:/usr/share
    mkdir -p "$XDG_CONFIG_HOME/lxqt"
    cp /usr/share/lxqt/panel.conf "$XDG_CONFIG_HOME/lxqt/"
    QT_QPA_PLATFORM=xcb lxqt-panel >"$work/panel.log" 2>&1 &
    pids+=("$!")
    gdbus wait --session --timeout 20 org.kde.StatusNotifierWatcher || fail "no watcher"
    start_demo
    wait_for 15 item_registered || fail "the panel does not list the item"
    grep -qF "StatusNotifierWatcher (lxqt-panel)" "$work/demo.err" ||
      fail "the registration was not reported"
    item_properties | grep -q "XAyatanaLabel" && fail "a label offered to a host that draws none"
    sleep 2
    import -window root "$shots/lxqt-item.png"
    strip_top=360 strip_height=40 flag_red=1
    choose_colour_style 1 lxqt-menu.png
    sleep 1
    import -window root "$shots/lxqt-after-choice.png"
    grep -i "tobrel\|StatusNotifierItem-" "$work/panel.log" && fail "the panel logged our item"
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
echo "ok ($mode)"
