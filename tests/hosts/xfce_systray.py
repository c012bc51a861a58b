#!/usr/bin/env python3
"""xfce4-panel with its status tray (systray plugin: watcher, SNI host and XEmbed tray)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402

PANEL = """<?xml version="1.0" encoding="UTF-8"?>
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
    <property name="plugin-1" type="string" value="{plugin}"/>
  </property>
</channel>
"""


class XfcePanel(hostlib.Host):
    name = "xfce-systray"
    plugin = "systray"
    # The status tray's default icon size, then the smallest one it offers, set while it runs.
    icon_size = 22
    variants = [("16px", 16)]

    def start(self, session):
        folder = os.path.join(session.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                              "xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL.format(plugin=self.plugin))
        session.spawn("panel", ["xfce4-panel", "--disable-wm-check"])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 15):
            raise RuntimeError("no watcher: " + session.log("panel"))

    def stop(self, session):
        session.run(["xfce4-panel", "--quit"])
        super().stop(session)

    def switch_variant(self, session, variant):
        size = dict(self.variants)[variant]
        session.run(["xfconf-query", "-c", "xfce4-panel", "-p", "/plugins/plugin-1/icon-size",
                     "-n", "-t", "int", "-s", str(size)], check=True)

    window_class = "Xfce4-panel"


if __name__ == "__main__":
    sys.exit(hostlib.run_host(XfcePanel()))
